#include "keys/pkcs11.h"

#include <openssl/crypto.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <p11-kit/uri.h>

#include <cstdio>
#include <vector>

namespace binsign::keys {
namespace {

std::string Failure(const std::string& what, CK_RV rv) {
  char code[32];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv));
  return what + ": " + p11_kit_strerror(rv) + " (" + code + ")";
}

void Require(CK_RV rv, const std::string& what) {
  if (rv != CKR_OK) throw KeyError(Failure(what, rv));
}

struct UriFree {
  void operator()(P11KitUri* uri) const { p11_kit_uri_free(uri); }
};

// The PIN, from the URI's pin-source= (a file) or the caller's source.
std::string ReadPin(const P11KitUri* uri, const PinSource& fallback) {
  if (p11_kit_uri_get_pin_value(uri) != nullptr) {
    throw KeyError(
        "the PKCS#11 URI holds its PIN (pin-value=), which a command line shows to every "
        "user: give it in a file named by pin-source=, or in BINSIGN_PKCS11_PIN");
  }
  if (const char* source = p11_kit_uri_get_pin_source(uri); source != nullptr) {
    std::string path = source;
    if (path.rfind("file:", 0) == 0) path.erase(0, 5);
    std::vector<std::uint8_t> bytes = ReadKeyFile(path);
    std::string pin(bytes.begin(), bytes.end());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    return pin;
  }
  if (fallback) {
    if (std::optional<std::string> pin = fallback()) return *pin;
  }
  throw KeyError(
      "the token needs its user PIN: in BINSIGN_PKCS11_PIN, or a file named by "
      "the URI's pin-source=");
}

// A module and a logged-in session on the token the URI names.
class Pkcs11Source final : public SignatureSource {
 public:
  Pkcs11Source(std::string uri_text, const PinSource& pin) : text_(std::move(uri_text)) {
    std::unique_ptr<P11KitUri, UriFree> uri(p11_kit_uri_new());
    if (const int parsed = p11_kit_uri_parse(text_.c_str(), P11_KIT_URI_FOR_ANY, uri.get());
        parsed != P11_KIT_URI_OK) {
      throw KeyError("not a PKCS#11 URI: " + std::string(p11_kit_uri_message(parsed)));
    }
    LoadModules(uri.get());
    try {
      OpenSession(uri.get());
      std::string secret = ReadPin(uri.get(), pin);
      const CK_RV rv =
          module_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(secret.data()),
                           static_cast<CK_ULONG>(secret.size()));
      OPENSSL_cleanse(secret.data(), secret.size());
      if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        throw KeyError(Failure("the token refused the login", rv));
      }
      FindKeys(uri.get());
    } catch (...) {
      Close();
      throw;
    }
  }
  ~Pkcs11Source() override { Close(); }
  Pkcs11Source(const Pkcs11Source&) = delete;
  Pkcs11Source& operator=(const Pkcs11Source&) = delete;

  PublicKey Public() override { return public_key_; }

  std::vector<std::uint8_t> Sign(std::span<const std::uint8_t> manifest) override {
    CK_MECHANISM mechanism{CKM_EDDSA, nullptr, 0};
    Require(module_->C_SignInit(session_, &mechanism, private_key_), "the token cannot sign");
    std::vector<std::uint8_t> message(manifest.begin(), manifest.end());
    std::vector<std::uint8_t> signature(kEd25519SignatureSize);
    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    Require(module_->C_Sign(session_, message.data(), static_cast<CK_ULONG>(message.size()),
                            signature.data(), &length),
            "the token's signing failed");
    signature.resize(length);
    return signature;
  }

  std::string Name() const override { return "the PKCS#11 key " + text_; }

 private:
  void LoadModules(P11KitUri* uri) {
    if (const char* path = p11_kit_uri_get_module_path(uri); path != nullptr) {
      CK_FUNCTION_LIST* module = p11_kit_module_load(path, P11_KIT_MODULE_CRITICAL);
      if (module == nullptr)
        throw KeyError(std::string("the PKCS#11 module ") + path + " cannot be loaded");
      if (const CK_RV rv = p11_kit_module_initialize(module); rv != CKR_OK) {
        p11_kit_module_release(module);
        throw KeyError(Failure(std::string("the PKCS#11 module ") + path + " did not start", rv));
      }
      loaded_ = module;
      candidates_.push_back(module);
      return;
    }
    configured_ = p11_kit_modules_load_and_initialize(0);
    if (configured_ == nullptr) throw KeyError("p11-kit has no PKCS#11 modules configured");
    for (CK_FUNCTION_LIST** m = configured_; *m != nullptr; ++m) {
      CK_INFO info{};
      if ((*m)->C_GetInfo(&info) == CKR_OK && p11_kit_uri_match_module_info(uri, &info)) {
        candidates_.push_back(*m);
      }
    }
  }

  void OpenSession(P11KitUri* uri) {
    std::vector<std::pair<CK_FUNCTION_LIST*, CK_SLOT_ID>> matches;
    for (CK_FUNCTION_LIST* module : candidates_) {
      CK_ULONG count = 0;
      if (module->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
      std::vector<CK_SLOT_ID> slots(count);
      if (module->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
      for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO token{};
        if (module->C_GetTokenInfo(slots[i], &token) == CKR_OK &&
            p11_kit_uri_match_token_info(uri, &token)) {
          matches.emplace_back(module, slots[i]);
        }
      }
    }
    if (matches.empty()) throw KeyError("no PKCS#11 token matches " + text_);
    if (matches.size() > 1) {
      throw KeyError(std::to_string(matches.size()) + " PKCS#11 tokens match " + text_ +
                     ": name one with token=");
    }
    module_ = matches[0].first;
    Require(
        module_->C_OpenSession(matches[0].second, CKF_SERIAL_SESSION, nullptr, nullptr, &session_),
        "the token cannot open a session");
    has_session_ = true;
  }

  // The one object of `object_class` the URI's attributes name.
  CK_OBJECT_HANDLE FindOne(P11KitUri* uri, CK_OBJECT_CLASS object_class, const char* what) {
    CK_ULONG given = 0;
    CK_ATTRIBUTE* attributes = p11_kit_uri_get_attributes(uri, &given);
    std::vector<CK_ATTRIBUTE> wanted{{CKA_CLASS, &object_class, sizeof object_class}};
    for (CK_ULONG i = 0; i < given; ++i) {
      if (attributes[i].type != CKA_CLASS) wanted.push_back(attributes[i]);
    }
    Require(
        module_->C_FindObjectsInit(session_, wanted.data(), static_cast<CK_ULONG>(wanted.size())),
        "the token cannot be searched");
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    const CK_RV rv = module_->C_FindObjects(session_, found, 2, &count);
    module_->C_FindObjectsFinal(session_);
    Require(rv, "the token cannot be searched");
    if (count == 0) throw KeyError(std::string("no ") + what + " in the token matches " + text_);
    if (count > 1) {
      throw KeyError(std::string("more than one ") + what + " matches " + text_ +
                     ": name one with object= or id=");
    }
    return found[0];
  }

  void FindKeys(P11KitUri* uri) {
    private_key_ = FindOne(uri, CKO_PRIVATE_KEY, "private key");
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE type_attribute{CKA_KEY_TYPE, &type, sizeof type};
    Require(module_->C_GetAttributeValue(session_, private_key_, &type_attribute, 1),
            "the key's type cannot be read");
    if (type != CKK_EC_EDWARDS) {
      throw KeyError("the PKCS#11 key " + text_ +
                     " is not an Ed25519 key; binsign signs with Ed25519 keys only");
    }
    const CK_OBJECT_HANDLE public_object = FindOne(uri, CKO_PUBLIC_KEY, "public key");
    // CKA_EC_POINT: the 32 key bytes, as a DER OCTET STRING or bare.
    std::uint8_t point[64];
    CK_ATTRIBUTE point_attribute{CKA_EC_POINT, point, sizeof point};
    Require(module_->C_GetAttributeValue(session_, public_object, &point_attribute, 1),
            "the public key cannot be read");
    const CK_ULONG length = point_attribute.ulValueLen;
    const std::uint8_t* raw = nullptr;
    if (length == 34 && point[0] == 0x04 && point[1] == 32) {
      raw = point + 2;
    } else if (length == 32) {
      raw = point;
    } else {
      throw KeyError("the token's public key is not an Ed25519 point");
    }
    std::copy(raw, raw + kEd25519PublicKeySize, public_key_.raw.begin());
  }

  void Close() {
    if (has_session_) {
      module_->C_Logout(session_);
      module_->C_CloseSession(session_);
      has_session_ = false;
    }
    if (loaded_ != nullptr) {
      p11_kit_module_finalize(loaded_);
      p11_kit_module_release(loaded_);
      loaded_ = nullptr;
    }
    if (configured_ != nullptr) {
      p11_kit_modules_finalize_and_release(configured_);
      configured_ = nullptr;
    }
  }

  std::string text_;
  CK_FUNCTION_LIST* loaded_ = nullptr;
  CK_FUNCTION_LIST** configured_ = nullptr;
  std::vector<CK_FUNCTION_LIST*> candidates_;
  CK_FUNCTION_LIST* module_ = nullptr;
  CK_SESSION_HANDLE session_ = 0;
  bool has_session_ = false;
  CK_OBJECT_HANDLE private_key_ = 0;
  PublicKey public_key_;
};

}  // namespace

bool IsPkcs11Uri(const std::string& text) { return text.rfind("pkcs11:", 0) == 0; }

std::shared_ptr<SignatureSource> OpenPkcs11Key(const std::string& uri, const PinSource& pin) {
  return std::make_shared<Pkcs11Source>(uri, pin);
}

}  // namespace binsign::keys
