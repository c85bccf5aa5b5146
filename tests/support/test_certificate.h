#pragma once

#include <string>

namespace zelvo {

// A throw-away certificate authority and a server certificate it signed for
// one loopback address (127.0.0.1 by default, as subject alternative name),
// made fresh by a test so that TLS is verified for real without any outside
// authority. PEM texts.
struct TestCertificate {
  std::string authorityPem;    // trust this on the client
  std::string certificatePem;  // the server's chain (its certificate)
  std::string privateKeyPem;   // the server's key

  // Throws std::runtime_error when OpenSSL fails.
  static TestCertificate generate(const std::string& serverAddress = "127.0.0.1");
};

}  // namespace zelvo
