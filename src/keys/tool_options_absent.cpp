// The key calls of a build without OpenSSL's libcrypto.
#include <stdexcept>

#include "keys/tool_options.h"

namespace binsign::keys {
namespace {

[[noreturn]] void Unavailable() {
  throw std::runtime_error(
      "this build has no key support: it was built without OpenSSL's libcrypto");
}

}  // namespace

bool Available() { return false; }

std::string SetSigningOption(const std::string&, const std::string&, SigningOptions&) {
  return "this build has no key support: it was built without OpenSSL's libcrypto";
}

std::shared_ptr<SealStep> MakeSealStep(const SigningOptions&,
                                       const std::function<void(const std::string&)>&) {
  Unavailable();
}

bool IsManifestEmitted(const std::exception&) { return false; }

KeyedInspector MakeVerifyInspector(const std::vector<std::string>& public_key_files) {
  if (!public_key_files.empty()) Unavailable();
  return {};
}

}  // namespace binsign::keys
