/*
 * Checks the embedded asset table against the built web files on disk. The set of paths must match
 * exactly, and each entry must decompress to the same bytes as its file. Lookups must reject
 * near-miss paths. The two script hashes must equal SHA-256 digests computed separately with GLib,
 * and file extensions must map to the expected MIME types.
 */
#include "shell/asset_table.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/embedded_assets.hpp"

using namespace vellomar;
namespace fs = std::filesystem;

namespace {

// Root of the built web files; each table path is a file's path relative to this folder, with a
// leading slash added.
const fs::path dist = fs::path(VELLOMAR_BINARY_DIR) / "web-dist";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string,
    // which the tests below catch as a mismatch or an empty script.
    return {std::istreambuf_iterator<char>(in), {}};
}

// GLib's SHA-256, independent of the generator's libsodium.
std::string csp_hash(const std::string& data) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    // The 32-byte digest is base64-encoded and wrapped as 'sha256-…' in single quotes, the form a
    // Content-Security-Policy source expression takes.
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return out;
}

}  // namespace

TEST(AssetTable, EveryBuiltFileRoundTripsByteForByte) {
    const auto& table = config::embedded_asset_table();
    std::set<std::string> built;
    // Keys are made relative to dist with generic separators and a leading slash, so they compare
    // directly with the table's entry paths.
    for (const auto& e : fs::recursive_directory_iterator(dist))
        if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), dist).generic_string());
    std::set<std::string> embedded;
    for (const auto& entry : table.entries) embedded.insert(std::string(entry.path));
    EXPECT_EQ(built, embedded);
    EXPECT_TRUE(embedded.count("/index.html"));
    EXPECT_TRUE(embedded.count("/app-icon.svg"));
    for (const auto& path : built) {
        const auto* entry = shell::find_asset(table, path);
        ASSERT_NE(entry, nullptr) << path;
        auto bytes = shell::decompress_asset(*entry);
        ASSERT_TRUE(bytes.ok()) << path;
        // substr(1) drops the leading slash; an absolute right-hand path would replace dist
        // instead of appending beneath it.
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), slurp(dist / path.substr(1))) << path;
    }
}

TEST(AssetTable, UnknownPathsFindNothing) {
    const auto& table = config::embedded_asset_table();
    // Missing slash, wrong case, trailing slash, a directory and a dot-dot path all find nothing,
    // so the lookup neither normalises nor case-folds.
    for (const char* p : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets", "/assets/",
                          "/../index.html", "/nope.js"})
        EXPECT_EQ(shell::find_asset(table, p), nullptr) << p;
}

TEST(AssetTable, ScriptHashesAreOfTheMainScriptThenTheWorker) {
    const auto& table = config::embedded_asset_table();
    std::string main_script, worker;
    for (const auto& e : fs::directory_iterator(dist / "assets")) {
        const std::string name = e.path().filename().string();
        // Files are picked by name prefix and extension; if several matched, the last one in
        // directory order would win.
        if (name.starts_with("index-") && name.ends_with(".js")) main_script = slurp(e.path());
        if (name.starts_with("pdf.worker") && name.ends_with(".mjs")) worker = slurp(e.path());
    }
    ASSERT_FALSE(main_script.empty());
    ASSERT_FALSE(worker.empty());
    // Index 0 must be the main script and index 1 the worker, in that order.
    EXPECT_EQ(table.script_hashes[0], csp_hash(main_script));
    EXPECT_EQ(table.script_hashes[1], csp_hash(worker));
}

TEST(AssetTable, MimeTypes) {
    EXPECT_EQ(shell::mime_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(shell::mime_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(shell::mime_type_for("/assets/pdf.worker.min-x.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(shell::mime_type_for("/assets/index-x.css"), "text/css; charset=utf-8");
    EXPECT_EQ(shell::mime_type_for("/app-icon.svg"), "image/svg+xml");
    EXPECT_EQ(shell::mime_type_for("/x.unknown"), "application/octet-stream");
}
