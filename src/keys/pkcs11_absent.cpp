// PKCS#11 in a build without p11-kit (a static build cannot load modules).
#include "keys/pkcs11.h"

namespace binsign::keys {

bool IsPkcs11Uri(const std::string& text) { return text.rfind("pkcs11:", 0) == 0; }

std::shared_ptr<SignatureSource> OpenPkcs11Key(const std::string&, const PinSource&) {
  throw KeyError(
      "this build cannot load PKCS#11 modules (it is linked statically, or without p11-kit): "
      "use a build with shared libraries, such as the Debian package's, or --signing-helper");
}

}  // namespace binsign::keys
