#pragma once
// Headless Chromium on a closed network, driven through its DevTools socket. Tests that use it link
// JsonCpp and start one browser per program.

#include <json/json.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "childProcess.h"
#include "loopbackClient.h"
#include "textFiles.h"

class HeadlessBrowser
{
public:
  explicit HeadlessBrowser(const std::string &profile, const std::string &url = "about:blank")
  {
    const std::string err = profile + ".err";
    // Chromium refuses to start as root with its sandbox; users are not root, so only root turns it off.
    const std::string cmd = std::string(BROWSER) + (geteuid() == 0 ? " --no-sandbox" : "") +
      " --headless --disable-gpu --no-first-run --no-default-browser-check --disable-background-networking"
      " --disable-component-update --disable-sync --disable-default-apps --disable-extensions --disable-domain-reliability"
      " --disable-client-side-phishing-detection --metrics-recording-only --no-proxy-server"
      " --host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\" --remote-debugging-address=127.0.0.1"
      " --remote-debugging-port=0 --window-size=1024,600 --user-data-dir=" + profile + " " + url + " >/dev/null 2>" + err +
      " & echo $!";
    pid = atoi(run_command(cmd).c_str());
    // "DevTools listening on ws://127.0.0.1:PORT/devtools/browser/..."
    for (int i = 0; i < 400 && devtoolsPort == 0; i++)
    {
      std::string text;
      read_whole_file(err, text);
      const size_t at = text.find("ws://127.0.0.1:");
      if (at != std::string::npos)
        devtoolsPort = atoi(text.c_str() + at + 15);
      else
        usleep(50000);
    }
  }
  ~HeadlessBrowser()
  {
    if (pid > 0)
    {
      // Not our child (the shell that started it is gone): wait, bounded, until it has left.
      kill(pid, SIGTERM);
      for (int i = 0; i < 100 && kill(pid, 0) == 0; i++)
        usleep(50000);
    }
  }

  static bool available() { return access(BROWSER, X_OK) == 0; }

  // The page's markup once it contains the text, or the last markup read when the deadline passes.
  std::string domWith(const std::string &text, int ms)
  {
    if (!connectPage())
      return page ? "<DevTools socket closed>" : "<no page target>";
    std::string dom;
    for (int waited = 0; waited < ms; waited += 100)
    {
      // A page still loading answers with an error: ask again.
      const Json::Value v = evaluate("document.documentElement.outerHTML");
      if (!page->connected)
        return "<DevTools socket closed>";
      if (v.isString())
        dom = v.asString();
      if (dom.find(text) != std::string::npos)
        return dom;
      usleep(100000);
    }
    return dom;
  }

  // The value of a script expression in the page (returned by value); null when the socket fails, the page
  // is not ready or the expression throws.
  Json::Value evaluate(const std::string &expression)
  {
    if (!connectPage())
      return Json::Value();
    Json::Value msg;
    msg["id"] = ++lastId;
    msg["method"] = "Runtime.evaluate";
    msg["params"]["expression"] = expression;
    msg["params"]["returnByValue"] = true;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    page->wsSendText(Json::writeString(w, msg));
    for (int op = 0;;)
    {
      std::string payload;
      if (!page->wsRead(op, payload, 5000))
      {
        page->connected = false;
        return Json::Value();
      }
      const Json::Value v = parseJson(payload);
      if (v["id"].asInt() == lastId)
        return v["result"].isMember("exceptionDetails") ? Json::Value() : v["result"]["result"]["value"];
    }
  }

  static Json::Value parseJson(const std::string &text)
  {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    if (!r->parse(text.data(), text.data() + text.size(), &v, &err))
      return Json::Value();
    return v;
  }

  static constexpr const char *BROWSER = "/usr/bin/chromium";
  int pid = -1;
  int devtoolsPort = 0;

private:
  bool connectPage()
  {
    if (page)
      return page->connected;
    const std::string path = pageSocketPath();
    if (path.empty())
      return false;
    page = std::make_unique<LoopbackClient>(devtoolsPort);
    page->connected = page->connected && page->wsHandshake("", nullptr, path);
    return page->connected;
  }

  std::string pageSocketPath()
  {
    for (int i = 0; i < 100; i++)
    {
      LoopbackClient c(devtoolsPort);
      std::string head, body;
      if (c.connected && c.httpGet("/json/list", head, body) && body.find("webSocketDebuggerUrl") != std::string::npos)
        for (const Json::Value &target : parseJson(body))
          if (target["type"].asString() == "page")
          {
            const std::string url = target["webSocketDebuggerUrl"].asString();
            const size_t at = url.find("/devtools/");
            if (at != std::string::npos)
              return url.substr(at);
          }
      usleep(50000);
    }
    return std::string();
  }

  std::unique_ptr<LoopbackClient> page;
  int lastId = 0;
};
