// The key options' names, the same whether the build has key support or
// not, so that a build without it names them in its refusal.
#include "keys/tool_options.h"

namespace binsign::keys {

bool IsSigningOption(const std::string& name) {
  return name == "--key" || name == "--signing-helper" || name == "--attach-signature" ||
         name == "--emit-to-sign" || name == "--public-key" || name == "--add-signature" ||
         name == "--security-counter" || name == "--image-type" || name == "--device-class" ||
         name == "--image-version";
}

bool EmitsManifest(const SigningOptions& options) { return options.emit_to_sign.has_value(); }

bool SigningOptionTakesValue(const std::string& name) { return name != "--add-signature"; }

}  // namespace binsign::keys
