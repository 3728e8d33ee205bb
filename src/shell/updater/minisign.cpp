/*
 * Parses minisign public keys and checks minisign signatures with libsodium. Both public functions
 * first require a successful sodium_init. They then split text with lines_of and decode base64
 * with base64_decode, which fails unless the whole text is consumed. verify_minisign checks the
 * key id first. Next it verifies the Ed25519 signature, over the data itself or over its BLAKE2b
 * digest. Last it verifies the global signature over the signature bytes plus the trusted comment,
 * and only then returns that comment.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <optional>
#include <vector>

namespace vellomar::shell::updater {

namespace {

// sodium_init runs once per process; a failure is remembered, and every later call fails too.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Every 4 characters decode to at most 3 bytes, plus a margin; for example, 56 characters give
    // room for 45 bytes, enough for a 42-byte key line.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // `end` must reach the end of the text, so trailing characters fail the decode instead of
    // cutting it short; nullptr means no characters are skipped as ignorable.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Only the line end goes: a trusted comment may end in blanks, and they are signed.
std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Strips only the surrounding newlines, carriage returns and spaces of configured key text; inner
// text is left as it is.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
    return text;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    // A final '\n' adds no empty last line: "a\nb\n" gives {"a", "b"}. Empty lines in the middle
    // are kept, which shifts the line indexes used below.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(trim_line_end(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    if (!sodium_ready()) return make_error("the signature library cannot start");
    // The configured text is base64 of either a whole key file or the raw key-line bytes, so it is
    // decoded once here and the two forms are told apart by prefix.
    auto decoded = base64_decode(trim_blanks(text));
    if (!decoded) return make_error("the update public key is not base64");
    std::string_view key_file(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    std::optional<std::vector<std::uint8_t>> key_line;
    if (key_file.starts_with(untrusted_prefix)) {
        const auto lines = lines_of(key_file);
        if (lines.size() < 2) return make_error("the update public key has no key line");
        // The key file's second line is itself base64 and is decoded a second time.
        key_line = base64_decode(lines[1]);
        if (!key_line) return make_error("the update public key's key line is not base64");
    } else {
        key_line = std::move(decoded);
    }
    // 42 bytes is 2 algorithm bytes, an 8-byte key id and a 32-byte key, matching the copies
    // below.
    if (key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd')
        return make_error("the update public key is not a minisign Ed25519 key");
    MinisignPublicKey key;
    std::copy(key_line->begin() + 2, key_line->begin() + 10, key.key_id.begin());
    std::copy(key_line->begin() + 10, key_line->end(), key.key.begin());
    return key;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, const std::uint8_t* data, std::size_t size,
                                    std::string_view signature) {
    if (!sodium_ready()) return make_error("the signature library cannot start");
    // Expected layout: untrusted comment, base64 signature, trusted comment, base64 global
    // signature. Lines after the fourth are ignored.
    const auto lines = lines_of(signature);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return make_error("the update signature is not a minisign signature");
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes is 2 algorithm bytes, an 8-byte key id and a 64-byte Ed25519 signature.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return make_error("the update signature is not a minisign signature");
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return make_error("the update signature uses an unknown algorithm");
    // Compared before any signature check, so a wrong key gives its own message.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return make_error("the update was signed with another key");
    const std::uint8_t* ed_signature = sig->data() + 10;

    int verified = -1;
    if (prehashed) {
        // A 64-byte unkeyed BLAKE2b digest of the data; in this mode the digest is what was
        // signed.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
        verified = crypto_sign_verify_detached(ed_signature, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(ed_signature, data, size, key.key.data());
    }
    if (verified != 0) return make_error("the update's signature does not verify");

    // The comment keeps any trailing blanks, because lines_of strips only carriage returns and
    // those blanks are part of what was signed.
    const std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The global signature covers the 64 signature bytes followed by the comment, so the comment
    // cannot be moved onto another signature.
    std::vector<std::uint8_t> signed_comment(ed_signature, ed_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return make_error("the update signature's trusted comment does not verify");
    return std::string(comment);
}

}  // namespace vellomar::shell::updater
