/*
 * One object hashes one message: the constructor starts the digest, append() adds bytes in call
 * order, and a single finish() writes the 16 result bytes.
 */
#pragma once

// Incremental MD5 (RFC 1321) over OpenSSL.

#include <openssl/evp.h>
#include <stddef.h>

class RofsMd5
{
public:
  RofsMd5() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
  ~RofsMd5() { EVP_MD_CTX_free(ctx); }
  // A copy would share ctx and free it twice.
  RofsMd5(const RofsMd5 &) = delete;
  RofsMd5 &operator=(const RofsMd5 &) = delete;

  void append(const void *p, size_t n)
  {
    if (p && n)
      EVP_DigestUpdate(ctx, p, n);
  }
  void finish(unsigned char out[16])
  {
    unsigned len = 16;
    EVP_DigestFinal_ex(ctx, out, &len);
  }

private:
  EVP_MD_CTX *ctx;
};
