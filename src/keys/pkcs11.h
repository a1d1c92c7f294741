// Keys that stay in a PKCS#11 token (an HSM, a smart card, SoftHSM),
// named by an RFC 7512 URI and reached through p11-kit's module loading.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "keys/seal.h"

namespace binsign::keys {

// "pkcs11:..." names a token's key rather than a file.
bool IsPkcs11Uri(const std::string& text);

// The user PIN when the URI has no pin-source= (BINSIGN_PKCS11_PIN, for
// the tool); empty when there is none.
using PinSource = std::function<std::optional<std::string>()>;

// Loads the URI's module (its module-path=, or p11-kit's configured
// modules), finds the one token and the one Ed25519 private key the URI
// names, logs in, and signs with CKM_EDDSA. The public key is the token's
// public key object of the same name. Raises KeyError with the reason,
// never the PIN. A build without p11-kit raises KeyError saying so.
std::shared_ptr<SignatureSource> OpenPkcs11Key(const std::string& uri, const PinSource& pin);

}  // namespace binsign::keys
