#pragma once

// The least the launcher uses of the client library's service session until it lands: the session
// object's life.


class INyvora2Session
{
public:
  virtual void free() = 0;

protected:
  virtual ~INyvora2Session() = default;
};

// Creates the service session (id: null for none); released through its own free().
INyvora2Session *nyvora2_create_session(const char *id);
