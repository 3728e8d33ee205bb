#pragma once
// Verifies minisign signatures (Ed25519 through libsodium): the legacy
// algorithm "Ed" (signature over the bytes), the prehashed "ED" (signature
// over their BLAKE2b-512 digest), and always the global signature that binds
// the trusted comment to the signature.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellomar::shell::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Takes the key as configured: the base64 of a whole minisign public key file
// ("untrusted comment: …" and the key line), or the key line itself.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// `signature` is the text of a ".minisig" file. Succeeds only when the key id
// matches, the signature over `data` verifies and the trusted comment's
// global signature verifies; the answer is the trusted comment.
Result<std::string> verify_minisign(const MinisignPublicKey& key, const std::uint8_t* data, std::size_t size,
                                    std::string_view signature);

}  // namespace vellomar::shell::updater
