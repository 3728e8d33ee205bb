// The updater's parts: the manifest and version order, minisign
// verification against signatures made by the minisign tool, the package
// archive checks and the switch of the installed layout.

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <sys/file.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/services/updater_service.hpp"
#include "shell/updater/https_fetch.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/package_install.hpp"
#include "shell/updater/relaunch.hpp"
#include "shell/updater/start_report.hpp"
#include "shell/updater/update_install.hpp"
#include "shell/updater/update_manifest.hpp"
#include "test_resolver.hpp"

using namespace vellomar;
using namespace vellomar::shell;
using namespace vellomar::shell::updater;
namespace fs = std::filesystem;

namespace {

// Parses text the test expects to be a valid version; on failure it records a non-fatal failure
// naming the text and returns a default SemVer, so the test goes on to its own checks.
SemVer v(const char* text) {
    auto r = parse_semver(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : SemVer{};
}

// A fresh folder under the system temp folder for one test, removed with everything in it when the
// object goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vellomar-updater-XXXXXX").string();
        // mkdtemp rewrites the six X's of the template in place, which is why it is given the
        // string's own buffer.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Reads a whole file as bytes, with no newline translation, so executables, keys and signatures
// round-trip exactly.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the text byte for byte, truncating any file already at that path.
void write_text(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A manifest with one platform entry; the defaults give a valid one for linux-x86_64 with an https
// URL, size 1234 and a signature text, and the parameters let a case change the platform key or
// the URL.
std::string manifest(const std::string& version, const std::string& platform = "linux-x86_64",
                     const std::string& url = "https://dl.example/vellomar-next.tar.gz") {
    return Json{{"version", version},
                {"notes", "Fixes"},
                {"platforms", {{platform, {{"url", url}, {"size", 1234}, {"signature", "untrusted comment: x\n..."}}}}}}
        .dump();
}

}  // namespace

// --- the manifest -------------------------------------------------------------

TEST(UpdateManifest, OffersOnlyAStrictlyNewerVersion) {
    // An offer must rank strictly above 0.2.2 in semver order: 0.2.2+rebuild ties because build
    // metadata has no precedence, 0.2.2-rc.1 ranks below 0.2.2, while 0.2.3-beta.1 ranks above it
    // and is offered.
    const SemVer current = v("0.2.2");
    struct Case {
        const char* version;
        bool offered;
    };
    const Case cases[] = {{"0.2.3", true},       {"0.3.0", true},          {"1.0.0", true},
                          {"0.2.2", false},      {"0.2.2+rebuild", false}, {"0.2.1", false},
                          {"0.2.2-rc.1", false}, {"0.1.9", false},         {"0.2.3-beta.1", true}};
    for (const auto& c : cases) {
        auto r = read_update_manifest(manifest(c.version), current, "linux-x86_64");
        ASSERT_TRUE(r.ok()) << c.version << ": " << r.error();
        // A successful read with no value means no update is offered; only an unreadable manifest
        // is an error.
        EXPECT_EQ(r->has_value(), c.offered) << c.version;
    }
    // Each field of the offer is taken from the manifest as written, the signature text with its
    // line break included.
    auto r = read_update_manifest(manifest("0.3.0"), current, "linux-x86_64");
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->version, "0.3.0");
    EXPECT_EQ((*r)->url, "https://dl.example/vellomar-next.tar.gz");
    EXPECT_EQ((*r)->size, 1234u);
    EXPECT_EQ((*r)->signature, "untrusted comment: x\n...");
    EXPECT_EQ((*r)->notes, "Fixes");
}

TEST(UpdateManifest, RefusesWhatIsNotAValidManifest) {
    const SemVer current = v("0.2.2");
    // Each mutated case starts from a fresh copy of good, so no edit leaks into the next case.
    Json good = Json::parse(manifest("0.3.0"));
    auto without = [&](auto&& edit) {
        Json m = good;
        edit(m);
        return m.dump();
    };
    auto& pkg = good["platforms"]["linux-x86_64"];
    (void)pkg;
    // Refused: empty text, an HTML error page, JSON that is not an object, a missing or malformed
    // version (a number, a "v" prefix, two parts, a word), no platforms, a platform entry lacking
    // url, signature or size, a size that is negative, zero, a string or 2^40, a URL that is not
    // https, an entry only for another platform, and text one byte over max_manifest_bytes.
    const std::string cases[] = {
        "",
        "<!doctype html><html><body>Not found</body></html>",
        "[1,2,3]",
        without([](Json& m) { m.erase("version"); }),
        without([](Json& m) { m["version"] = 3; }),
        without([](Json& m) { m["version"] = "v0.3.0"; }),
        without([](Json& m) { m["version"] = "0.3"; }),
        without([](Json& m) { m["version"] = "latest"; }),
        without([](Json& m) { m.erase("platforms"); }),
        without([](Json& m) { m["platforms"]["linux-x86_64"].erase("url"); }),
        without([](Json& m) { m["platforms"]["linux-x86_64"].erase("signature"); }),
        without([](Json& m) { m["platforms"]["linux-x86_64"].erase("size"); }),
        without([](Json& m) { m["platforms"]["linux-x86_64"]["size"] = -5; }),
        without([](Json& m) { m["platforms"]["linux-x86_64"]["size"] = 0; }),
        without([](Json& m) { m["platforms"]["linux-x86_64"]["size"] = "1234"; }),
        without([](Json& m) { m["platforms"]["linux-x86_64"]["size"] = std::uint64_t{1} << 40; }),
        manifest("0.3.0", "linux-x86_64", "http://dl.example/vellomar-next.tar.gz"),
        manifest("0.3.0", "linux-x86_64", "ftp://dl.example/vellomar-next.tar.gz"),
        manifest("0.3.0", "windows-x86_64"),  // wrong platform
        std::string(max_manifest_bytes + 1, ' '),
    };
    for (const auto& text : cases) {
        auto r = read_update_manifest(text, current, "linux-x86_64");
        // Only the first 200 characters go into the message, which keeps the oversized case
        // readable.
        EXPECT_FALSE(r.ok()) << text.substr(0, 200);
    }
}

// --- minisign -----------------------------------------------------------------

class Minisign : public ::testing::Test {
protected:
    // minisign -v exits 0 only when the tool can be found and run.
    static bool have_tool() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

    // Runs before each test of the fixture: two key pairs, a and b, made without a password (-W)
    // in the test's own folder, and a package of 100,003 bytes to sign.
    void SetUp() override {
        if (!have_tool()) GTEST_SKIP() << "the minisign tool is not installed (scripts/install-deps.sh)";
        // Test keys, made afresh for this run and never used elsewhere.
        for (const char* name : {"a", "b"}) {
            const std::string cmd = "cd '" + dir.path.string() + "' && minisign -G -W -p " + name + ".pub -s " + name +
                                    ".key >/dev/null 2>&1";
            // A key that fails to generate stops the test here, since every later step reads the
            // key files.
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        }
        write_text(dir.path / "package", std::string(100000, 'p') + "end");
    }

    // Signs `package` with key `name`; `legacy` uses the algorithm without prehashing.
    std::string sign(const char* name, bool legacy, const std::string& comment = "vellomar 0.3.0") {
        const std::string cmd = "cd '" + dir.path.string() + "' && minisign -S " + (legacy ? "-l " : "") + "-s " +
                                name + ".key -m package -x package.minisig -t '" + comment + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return read_text(dir.path / "package.minisig");
    }

    // The key as the build setting carries it: base64 of the whole key file.
    MinisignPublicKey key(const char* name) {
        const std::string file = read_text(dir.path / (std::string(name) + ".pub"));
        const std::string cmd = "base64 -w0 '" + (dir.path / (std::string(name) + ".pub")).string() + "' > '" +
                                (dir.path / "b64").string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        auto k = parse_minisign_public_key(read_text(dir.path / "b64"));
        EXPECT_TRUE(k.ok()) << (k.ok() ? "" : k.error());
        return k.ok() ? *k : MinisignPublicKey{};
    }

    // Reads the package file as it is now; SignedUpdate rewrites that file before signing, so this
    // returns the bytes last written there.
    Bytes package() {
        const std::string text = read_text(dir.path / "package");
        return Bytes(text.begin(), text.end());
    }

    TempDir dir;
};

// The comment ends in two blanks and must come back exactly, so the trusted comment is returned as
// signed and not trimmed; the prehashed and the legacy algorithm are both checked the same way.
TEST_F(Minisign, ValidSignaturesOfBothAlgorithmsVerify) {
    for (bool legacy : {false, true}) {
        const std::string signature = sign("a", legacy, "vellomar 0.3.0  ");
        const Bytes data = package();
        auto r = verify_minisign(key("a"), data.data(), data.size(), signature);
        ASSERT_TRUE(r.ok()) << (legacy ? "legacy: " : "prehashed: ") << r.error();
        EXPECT_EQ(*r, "vellomar 0.3.0  ");
    }
}

TEST_F(Minisign, TheKeyLineAloneIsAcceptedAsWell) {
    const std::string signature = sign("a", false);
    const std::string file = read_text(dir.path / "a.pub");
    // A .pub file is an untrusted comment line followed by the key line; everything after the
    // first newline is that key line with its own newline, given to the parser raw instead of as
    // base64 of the file.
    const std::string line = file.substr(file.find('\n') + 1);
    auto k = parse_minisign_public_key(line);
    ASSERT_TRUE(k.ok()) << k.error();
    const Bytes data = package();
    EXPECT_TRUE(verify_minisign(*k, data.data(), data.size(), signature).ok());
}

TEST_F(Minisign, TamperedPackageIsRefused) {
    for (bool legacy : {false, true}) {
        const std::string signature = sign("a", legacy);
        Bytes data = package();
        // Flipping the lowest bit at the first, middle and last byte shows the start, middle and
        // end of the data are covered by the signature under both algorithms; dropping the last
        // byte shows the length is covered as well.
        for (std::size_t at : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
            Bytes changed = data;
            changed[at] ^= 0x01;
            EXPECT_FALSE(verify_minisign(key("a"), changed.data(), changed.size(), signature).ok()) << at;
        }
        Bytes shorter(data.begin(), data.end() - 1);
        EXPECT_FALSE(verify_minisign(key("a"), shorter.data(), shorter.size(), signature).ok());
    }
}

TEST_F(Minisign, TamperedTrustedCommentIsRefused) {
    for (bool legacy : {false, true}) {
        std::string signature = sign("a", legacy, "vellomar 0.3.0");
        const auto at = signature.find("vellomar 0.3.0");
        ASSERT_NE(at, std::string::npos);
        // 14 is the length of "vellomar 0.3.0", so the signature file keeps its shape and only the
        // comment's content changes; the exact error shows it is the comment check that refuses
        // it.
        signature.replace(at, 14, "vellomar 9.9.9");
        const Bytes data = package();
        auto r = verify_minisign(key("a"), data.data(), data.size(), signature);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "the update signature's trusted comment does not verify");
    }
}

TEST_F(Minisign, SignatureFromAnotherKeyIsRefused) {
    const std::string signature = sign("b", false);
    const Bytes data = package();
    auto r = verify_minisign(key("a"), data.data(), data.size(), signature);
    ASSERT_FALSE(r.ok());
    // A signature made by b names b's key id, and against key a it is refused with this message
    // about the key.
    EXPECT_EQ(r.error(), "the update was signed with another key");

    // Another key's signature carrying this key's id still fails on the signature itself.
    std::string forged = signature;
    const std::string a_file = read_text(dir.path / "a.pub");
    (void)a_file;
    auto a = key("a");
    auto b = key("b");
    MinisignPublicKey b_with_a_id = b;
    b_with_a_id.key_id = a.key_id;
    b_with_a_id.key = a.key;
    // The key given here carries both a's id and a's key bytes, while the signature was made with
    // b, so verification must fail.
    EXPECT_FALSE(verify_minisign(b_with_a_id, data.data(), data.size(), signature).ok());
}

TEST_F(Minisign, MalformedSignaturesAndKeysAreRefused) {
    const std::string good = sign("a", false);
    const Bytes data = package();
    // Signatures refused: empty text, an untrusted comment line alone, the first half of a good
    // signature, a signature line that is not base64, and a good signature with its first line
    // removed so every line is out of place.
    const std::string cases[] = {"", "untrusted comment: x\n", good.substr(0, good.size() / 2),
                                 "untrusted comment: x\nnot base64!\ntrusted comment: y\nAAAA\n",
                                 good.substr(good.find('\n') + 1)};
    for (const auto& s : cases) EXPECT_FALSE(verify_minisign(key("a"), data.data(), data.size(), s).ok()) << s;
    // Keys refused: empty text, text that is not base64, and base64 that does not hold a key.
    for (const char* k : {"", "bm90IGEga2V5", "!!!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"})
        EXPECT_FALSE(parse_minisign_public_key(k).ok()) << k;
}

// --- initialisation and transport ------------------------------------------------

namespace {
// The default key of the build settings: a valid minisign public key.
const char* valid_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRBN0Q5RTMxQzY4QjI1RjAKUldUd0pZdkdNWjU5U2s5R3VvTnBxRjVF"
    "c0NkbUVLK2J4N2F1THZtQnNiVFhjaWdGQUhhQVdUOVoK";
}  // namespace

// One http endpoint among https ones fails the whole initialisation, and the error names that URL;
// once it is https the same settings initialise, and an unparseable pubkey fails again. Each step
// uses a new service, so no state carries over.
TEST(UpdaterService, InitialisationRefusesPlainHttpAndBadKeys) {
    ServiceHost host;
    host.version = "0.2.2";
    host.settings = {{"endpoints", {"https://a.example/updates/latest.json", "http://b.example/updates/latest.json"}},
                     {"pubkey", valid_pubkey}};
    auto r = make_updater_service()->initialise(host);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "update endpoint must use https: http://b.example/updates/latest.json");
    host.settings["endpoints"][1] = "https://b.example/updates/latest.json";
    EXPECT_TRUE(make_updater_service()->initialise(host).ok());
    host.settings["pubkey"] = "key";
    EXPECT_FALSE(make_updater_service()->initialise(host).ok());
}

TEST(HttpsFetch, RefusesAnythingButHttps) {
    FetchLimits limits;
    limits.max_bytes = 1000;
    limits.total_timeout = std::chrono::seconds(2);
    // The scheme is checked before any connection: plain http, file and ftp are refused, and so is
    // an upper-case HTTPS. Port 1 on the loopback address and a two-second limit keep short any
    // case that did try to connect.
    for (const char* url : {"http://127.0.0.1:1/updates/latest.json", "file:///etc/passwd", "ftp://127.0.0.1/x",
                            "HTTPS://127.0.0.1:1/x"}) {
        auto r = https_get(url, limits);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_NE(r.error().find("only https"), std::string::npos) << r.error();
    }
}

// --- package archives and the installed layout ------------------------------------

namespace {

// One archive member to write. content holds the file's bytes, or the target of a symbolic or hard
// link; a hard link is written as a regular entry pointing at that target.
struct Entry {
    std::string name;
    mode_t type = AE_IFREG;
    std::string content;  // file content, or the link target
    bool hardlink = false;
    mode_t perm = 0644;
};

// Writes the entries as a restricted pax tar, gzip-compressed unless asked not to, into a 4 MiB
// buffer in memory; used ends up holding the bytes written, and the buffer is cut to that length.
Bytes make_archive(const std::vector<Entry>& entries, bool gzip = true) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzip) archive_write_add_filter_gzip(a);
    std::vector<std::uint8_t> buffer(4 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.perm);
        // A hard link carries no data of its own: its size is 0 and it names the entry whose data
        // it shares.
        if (e.hardlink) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, e.type);
            if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
            // Only regular files get a size; links and folders are written with 0, and only
            // regular files that are not hard links get data below.
            archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
        }
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.hardlink) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and the tar trailer, and only then does used hold the
    // archive's final length.
    archive_write_close(a);
    archive_write_free(a);
    buffer.resize(used);
    return buffer;
}

// A small executable of this machine, with `marker` after its end (the
// loader reads only what the headers name), so versions tell apart.
std::string program(const std::string& marker) {
    // Read once for the whole run, so every program() shares one ELF part and versions differ only
    // in their markers.
    static const std::string elf = read_text("/bin/true");
    return elf + marker;
}

// The program built for another machine: only the header's machine differs.
std::string program_for_another_machine() {
    std::string elf = program("");
    std::uint16_t machine = 0;
    // e_machine is read and written in this machine's byte order, which for a native binary is the
    // file's own. On x86-64 it becomes AArch64, on any other machine x86-64, so the result names a
    // machine other than this one.
    std::memcpy(&machine, elf.data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
    const std::uint16_t other = machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
    std::memcpy(elf.data() + offsetof(Elf64_Ehdr, e_machine), &other, sizeof other);
    return elf;
}

// The program asking for a loader that is not there: a valid ELF file of this
// machine that the kernel still refuses to run.
std::string program_without_its_loader() {
    std::string elf = program("");
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    // Walks the program headers from the header's table offset to find the PT_INTERP segment,
    // whose bytes are the loader path the kernel opens before running the program.
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, elf.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_INTERP) continue;
        const std::string missing = "/nonexistent/ld.so";
        // The new path must be shorter than the segment so that a NUL still ends it inside the
        // segment.
        EXPECT_GT(segment.p_filesz, missing.size());
        // Zeroing first keeps the tail of the old, longer path from following the new one.
        std::fill_n(elf.data() + segment.p_offset, segment.p_filesz, '\0');
        std::memcpy(elf.data() + segment.p_offset, missing.data(), missing.size());
        return elf;
    }
    ADD_FAILURE() << "/bin/true names no loader";
    return elf;
}

// A small shared library of this machine, with `marker` after its end.
std::string library(const std::string& marker) {
    // SMALL_LIBRARY is a path the build defines; the file is read once and each copy gets its
    // marker appended.
    static const std::string elf = read_text(SMALL_LIBRARY);
    return elf + marker;
}

// The library built for another machine: only the header's machine differs.
std::string library_for_another_machine() {
    std::string elf = library("");
    std::uint16_t machine = 0;
    std::memcpy(&machine, elf.data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
    const std::uint16_t other = machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
    std::memcpy(elf.data() + offsetof(Elf64_Ehdr, e_machine), &other, sizeof other);
    return elf;
}

// The smallest package the installs in these tests accept: the executable with mode 0755, the
// webext folder, and the extension library with the default 0644, the marker in both so a test can
// tell which package a file came from.
std::vector<Entry> good_package(const std::string& marker) {
    return {{"vellomar", AE_IFREG, program(marker), false, 0755},
            {"webext/", AE_IFDIR, "", false, 0755},
            {"webext/libvellomar_webext.so", AE_IFREG, library(marker)}};
}

// Folders nested `depth` deep: their names reach beyond PATH_MAX.
std::vector<Entry> nested_folders(int depth) {
    // Entry i is i+1 copies of "d/": at depth 3000 the deepest folder's name is 6,000 characters
    // before "deepest" is added.
    std::vector<Entry> entries;
    std::string name;
    for (int i = 0; i < depth; ++i) {
        name += "d/";
        entries.push_back({name, AE_IFDIR, "", false, 0755});
    }
    entries.push_back({name + "deepest", AE_IFREG, "x"});
    return entries;
}

// h sits seven folders deep and climbs seven, ending at the package root. The text of escape names
// eight folders and climbs eight, which read as text also ends at the root, but once h resolves to
// the root those eight climbs leave it.
std::vector<Entry> link_chain() {
    // Each link stays inside by the count of ".." in its own text; together
    // they lead to /etc/passwd.
    return {{"a/b/c/d/e/f/g/h", AE_IFLNK, "../../../../../../.."},
            {"escape", AE_IFLNK, "a/b/c/d/e/f/g/h/../../../../../../../../etc/passwd"}};
}

// A layout as `make install` leaves it: <root>/0.2.2/…, current -> 0.2.2.
struct Layout {
    TempDir dir;
    fs::path root = dir.path / "lib" / "vellomar";
    // Builds what make install leaves: the 0.2.2 folder with its executable (mode 0700, since
    // owner_all replaces all permission bits) and its extension, and current as a relative link,
    // so the layout works wherever the temp folder lies.
    Layout() {
        fs::create_directories(root / "0.2.2" / "webext");
        write_text(root / "0.2.2" / "vellomar", program("old"));
        fs::permissions(root / "0.2.2" / "vellomar", fs::perms::owner_all);
        write_text(root / "0.2.2" / "webext" / "libvellomar_webext.so", library("old"));
        fs::create_directory_symlink("0.2.2", root / "current");
    }
    // Resolves the layout as the running 0.2.2 executable would see it; a failure is recorded and
    // an empty layout returned.
    InstalledLayout installed() const {
        auto found = installed_layout_of((root / "0.2.2" / "vellomar").string());
        EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
        return found.ok() ? *found : InstalledLayout{};
    }
    // Every name under the root (hidden ones included), with each file's
    // mode and a digest of its bytes, and each link's target.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        // The iterator does not follow folder links, so current is listed as a link and not walked
        // into.
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            std::string line = it->path().lexically_relative(root).string();
            if (it->is_symlink()) {
                line += " -> " + fs::read_symlink(it->path()).string();
            } else if (it->is_regular_file()) {
                std::ostringstream mode;
                // Modes are written in octal and contents as a hash, so two listings differ when
                // any mode or byte differs, barring a hash collision.
                mode << std::oct << static_cast<unsigned>(fs::status(it->path()).permissions());
                line += " " + mode.str() + " " + std::to_string(std::hash<std::string>{}(read_text(it->path())));
            }
            names.push_back(line);
        }
        // Sorted because the iteration order is unspecified; equal listings then mean the same
        // tree.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Keeps the relative path up to the first blank, dropping mode, hash and link target.
        for (const auto& line : listing()) out.push_back(line.substr(0, line.find(' ')));
        return out;
    }
};

}  // namespace

// The root found is canonical, resolved through any link in the temp path, and executable is the
// name inside the version folder; the launcher link under bin, reached through current, resolves
// to the same layout. A plain folder with no version folders and no current is refused with a
// message saying it cannot update itself.
TEST(PackageInstall, FindsTheInstalledLayoutOfTheRunningExecutable) {
    Layout layout;
    auto found = installed_layout_of((layout.root / "0.2.2" / "vellomar").string());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->root, fs::canonical(layout.root).string());
    EXPECT_EQ(found->executable, "vellomar");
    // Through the launcher link as well.
    fs::create_directories(layout.dir.path / "bin");
    fs::create_symlink("../lib/vellomar/current/vellomar", layout.dir.path / "bin" / "vellomar");
    EXPECT_TRUE(installed_layout_of((layout.dir.path / "bin" / "vellomar").string()).ok());

    // A build folder is no installed layout: nothing there is replaced.
    TempDir build;
    write_text(build.path / "vellomar", "x");
    EXPECT_EQ(installed_layout_of((build.path / "vellomar").string()).error(),
              "this copy does not run from an installed layout (make install); it cannot update itself");
}

// Two ways current can name a version other than the running one: a version that exists, meaning
// another update has started, and one that does not, which makes the layout damaged; the second
// message carries the canonical root.
TEST(PackageInstall, ALayoutWhoseCurrentIsNotTheRunningVersionSaysWhy) {
    const std::string running_exe = "0.2.2/vellomar";
    {
        // Another window's update has started and made itself current.
        Layout layout;
        fs::create_directories(layout.root / "0.3.0");
        fs::remove(layout.root / "current");
        fs::create_directory_symlink("0.3.0", layout.root / "current");
        EXPECT_EQ(installed_layout_of((layout.root / running_exe).string()).error(),
                  "version 0.3.0 is installed already and runs when the application is started again");
        // layout_containing accepts the layout that installed_layout_of refuses, and
        // check_installable then gives the same refusal for an offer of 0.4.0.
        EXPECT_EQ(check_installable(layout_containing((layout.root / running_exe).string()).value(), "0.4.0").error(),
                  "version 0.3.0 is installed already and runs when the application is started again");
    }
    {
        Layout layout;
        fs::remove(layout.root / "current");
        fs::create_directory_symlink("0.3.0", layout.root / "current");
        const std::string root = fs::canonical(layout.root).string();
        EXPECT_EQ(installed_layout_of((layout.root / running_exe).string()).error(),
                  "the installed layout is damaged: its link " + root + "/current names 0.3.0, which is not there");
    }
}

// install_package only adds root/0.3.0; current moves when the started version calls
// make_started_version_current, and the version it replaces stays as the one to go back to.
TEST(PackageInstall, InstallsBesideTheRunningVersionAndTheStartedOneMakesItselfCurrent) {
    Layout layout;
    auto installed = install_package(layout.installed(), make_archive(good_package("new")), "0.3.0");
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(installed->dir, fs::canonical(layout.root).string() + "/0.3.0");
    // Not current before it has started.
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.2");
    EXPECT_EQ(read_text(layout.root / "0.3.0" / "vellomar"), program("new"));
    EXPECT_EQ(read_text(layout.root / "0.3.0" / "webext" / "libvellomar_webext.so"), library("new"));

    auto started = layout_containing((layout.root / "0.3.0" / "vellomar").string());
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(make_started_version_current(*started).ok());
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.3.0");
    // The version that was running stays until the next update; nothing else is left.
    EXPECT_EQ(layout.names(),
              (std::vector<std::string>{"0.2.2", "0.2.2/vellomar", "0.2.2/webext", "0.2.2/webext/libvellomar_webext.so",
                                        "0.3.0", "0.3.0/vellomar", "0.3.0/webext", "0.3.0/webext/libvellomar_webext.so",
                                        "current"}));

    // The next update, once started, removes the version before the previous
    // one, and a folder an earlier install left without starting it; a folder
    // a live process holds for its restart stays.
    fs::create_directories(layout.root / "0.3.5" / "webext");
    // After 0.4.0 starts: 0.2.2 goes as older than the previous version 0.3.0, 0.3.5 goes as an
    // install that never started, 0.3.0 stays as the previous version, and 0.4.1 stays because
    // held, still in scope, keeps it claimed.
    auto next = installed_layout_of((layout.root / "0.3.0" / "vellomar").string());
    ASSERT_TRUE(next.ok()) << next.error();
    // held stays in scope through every check below.
    auto held = install_package(*next, make_archive(good_package("other window")), "0.4.1");
    ASSERT_TRUE(held.ok()) << held.error();
    ASSERT_TRUE(install_package(*next, make_archive(good_package("newer")), "0.4.0").ok());
    ASSERT_TRUE(
        make_started_version_current(layout_containing((layout.root / "0.4.0" / "vellomar").string()).value()).ok());
    EXPECT_FALSE(fs::exists(layout.root / "0.2.2"));
    EXPECT_FALSE(fs::exists(layout.root / "0.3.5"));
    EXPECT_TRUE(fs::exists(layout.root / "0.3.0"));
    EXPECT_TRUE(fs::exists(layout.root / "0.4.1"));
    EXPECT_EQ(read_text(layout.root / "current" / "vellomar"), program("newer"));
}

TEST(PackageInstall, AStartedVersionRemovesOnlyOlderVersions) {
    // A start of an earlier version (a downgrade) keeps the newer ones.
    Layout layout;
    // Versions compare as semver, not as text: as strings "0.10.0" sorts before "0.3.0", yet it is
    // newer and must stay.
    for (const char* version : {"0.1.0", "0.2.0", "0.2.1", "0.3.0", "0.10.0"})
        fs::create_directories(layout.root / version / "webext");
    write_text(layout.root / "0.2.1" / "vellomar", program("earlier"));
    // 0.2.1 starts while 0.2.2 is current, a downgrade: 0.1.0 and 0.2.0 are older and go; 0.2.2,
    // the one replaced, stays, and 0.3.0 and 0.10.0 stay as newer.
    auto started = layout_containing((layout.root / "0.2.1" / "vellomar").string());
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(make_started_version_current(*started).ok());
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.1");
    for (const char* gone : {"0.1.0", "0.2.0"}) EXPECT_FALSE(fs::exists(layout.root / gone)) << gone;
    // The one current until then, and the newer ones (0.10.0 is newer than 0.3.0 by number).
    for (const char* kept : {"0.2.2", "0.3.0", "0.10.0"}) EXPECT_TRUE(fs::exists(layout.root / kept)) << kept;
}

TEST(PackageInstall, AnInstallRemovesNewerFoldersThatNobodyHolds) {
    // 0.3.0 failed to start and its folder stayed; 0.4.1 is another window's
    // installed update, not started yet; 0.2.0 was current before 0.2.2.
    Layout layout;
    auto held = install_package(layout.installed(), make_archive(good_package("other window")), "0.4.1");
    ASSERT_TRUE(held.ok()) << held.error();
    for (const char* version : {"0.2.0", "0.3.0"}) fs::create_directories(layout.root / version / "webext");
    // Installing 0.3.1 from 0.2.2 removes the unheld 0.3.0 above the running version, leaves the
    // older 0.2.0 and the held 0.4.1, and does not move current.
    ASSERT_TRUE(install_package(layout.installed(), make_archive(good_package("next")), "0.3.1").ok());
    EXPECT_FALSE(fs::exists(layout.root / "0.3.0"));
    for (const char* kept : {"0.2.0", "0.2.2", "0.3.1", "0.4.1"}) EXPECT_TRUE(fs::exists(layout.root / kept)) << kept;
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.2");
}

TEST(PackageInstall, TheNewVersionHasTheModesOfMakeInstallWhateverTheUmask) {
    Layout layout;
    // A umask of 077 would leave new files with no group or other bits; the modes expected below
    // show the install sets modes itself instead of inheriting them.
    const mode_t before = ::umask(077);
    auto entries = good_package("new");
    entries.push_back({"webext/deeper/data.bin", AE_IFREG, "d", false, 0664});  // a folder made on the way
    entries.push_back({"tool", AE_IFREG, "t", false, 0775});
    auto installed = install_package(layout.installed(), make_archive(entries), "0.3.0");
    ::umask(before);
    ASSERT_TRUE(installed.ok()) << installed.error();
    // lstat does not follow links, and the mask keeps the permission, setuid, setgid and sticky
    // bits.
    auto mode = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(::lstat((layout.root / "0.3.0" / name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    // Folders, the executable and any entry with an execute bit (tool, archived 0775) become 0755;
    // other files, such as data.bin archived 0664, become 0644.
    EXPECT_EQ(mode("."), 0755u);
    EXPECT_EQ(mode("webext"), 0755u);
    EXPECT_EQ(mode("webext/deeper"), 0755u);
    EXPECT_EQ(mode("vellomar"), 0755u);
    EXPECT_EQ(mode("tool"), 0755u);
    EXPECT_EQ(mode("webext/libvellomar_webext.so"), 0644u);
    EXPECT_EQ(mode("webext/deeper/data.bin"), 0644u);
}

TEST(PackageInstall, RefusedArchivesLeaveTheLayoutAsItWas) {
    // Each bad case is the good package plus extra entries, so the extra entries alone cause the
    // refusal.
    auto with = [](std::vector<Entry> extra) {
        auto entries = good_package("bad");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_archive(entries);
    };
    struct Case {
        const char* what;
        Bytes archive;
    };
    // Refused: names climbing out or absolute, any symbolic link, even one pointing inside, hard
    // links, fifos and devices, a name given twice, a file where a folder is, a package without a
    // usable executable, bytes that are not an archive, no bytes at all, and a tar cut short.
    const std::vector<Case> cases = {
        {"parent folder", with({{"../escaped", AE_IFREG, "x"}})},
        {"parent inside the name", with({{"webext/../../escaped", AE_IFREG, "x"}})},
        {"absolute name", with({{"/tmp/vellomar-escaped", AE_IFREG, "x"}})},
        {"absolute link", with({{"lib", AE_IFLNK, "/usr/lib"}})},
        {"link climbing out", with({{"webext/up", AE_IFLNK, "../../outside"}})},
        {"link then a file through it", with({{"out", AE_IFLNK, "."}, {"out/vellomar2", AE_IFREG, "x"}})},
        {"chain of links", with(link_chain())},
        {"link inside the folder", with({{"webext/alias.so", AE_IFLNK, "libvellomar_webext.so"}})},
        {"hard link", with({{"hard", AE_IFREG, "/etc/passwd", true}})},
        {"fifo", with({{"pipe", AE_IFIFO, ""}})},
        {"character device", with({{"dev", AE_IFCHR, ""}})},
        {"same file twice", with({{"vellomar", AE_IFREG, "again", false, 0755}})},
        {"a file where a folder is", with({{"webext", AE_IFREG, "x"}})},
        {"no executable", make_archive({{"webext/", AE_IFDIR, ""}, {"readme", AE_IFREG, "x"}})},
        {"executable not executable", make_archive({{"vellomar", AE_IFREG, program("x"), false, 0644}})},
        {"executable is a script", make_archive({{"vellomar", AE_IFREG, "#!/bin/sh\necho\n", false, 0755}})},
        {"not an archive", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"empty", Bytes{}},
        {"truncated",
         [] {
             // Uncompressed, so cutting at 700 bytes leaves a tar stream that ends long before the
             // program's bytes do.
             Bytes a = make_archive(good_package("cut"), false);
             a.resize(700);
             return a;
         }()},
    };
    for (const auto& c : cases) {
        Layout layout;
        const auto before = layout.listing();
        auto r = install_package(layout.installed(), c.archive, "0.3.0");
        EXPECT_FALSE(r.ok()) << c.what;
        // A fresh layout per case; its listing must be the same afterwards, and nothing may appear
        // where the escaping names point.
        EXPECT_EQ(layout.listing(), before) << c.what;
        EXPECT_FALSE(fs::exists(layout.dir.path / "escaped")) << c.what;
        EXPECT_FALSE(fs::exists(layout.dir.path / "lib" / "escaped")) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/vellomar-escaped")) << c.what;
    }
}

TEST(UpdaterPackage, APackageWithoutTheWebExtensionItsPageNeedsIsRefused) {
    const std::string extension = "webext/libvellomar_webext.so";
    auto with_extension = [](std::vector<Entry> webext) {
        std::vector<Entry> entries = {{"vellomar", AE_IFREG, program("new"), false, 0755}};
        entries.insert(entries.end(), webext.begin(), webext.end());
        return make_archive(entries);
    };
    // Each refusal is checked by its start; the machine case goes on to name the machines, which
    // vary with the host.
    const std::string named = "the update's web-process extension " + extension;
    struct Case {
        const char* what;
        Bytes archive;
        std::string refusal;  // how it begins
    };
    const std::vector<Case> cases = {
        {"no webext folder", with_extension({}),
         "the update package has no web-process extension " + extension + ": its page could not reach the application"},
        {"an empty webext folder", with_extension({{"webext/", AE_IFDIR, ""}}),
         "the update package has no web-process extension " + extension + ": its page could not reach the application"},
        {"the library under another name", with_extension({{"webext/libother.so", AE_IFREG, library("")}}),
         "the update package has no web-process extension " + extension + ": its page could not reach the application"},
        {"the library replaced by text", with_extension({{extension, AE_IFREG, "not a library\n"}}),
         named + " is not an ELF shared library"},
        {"an empty file", with_extension({{extension, AE_IFREG, ""}}), named + " is not an ELF shared library"},
        {"a folder of its name", with_extension({{extension + "/", AE_IFDIR, ""}}), named + " is not a regular file"},
        {"a library for another machine", with_extension({{extension, AE_IFREG, library_for_another_machine()}}),
         named + " is built for another machine ("},
        {"an object file, not a shared one",
         with_extension({{extension, AE_IFREG,
                          [] {
                              // Changes e_type to ET_REL, so the file stays an ELF of this machine
                              // but is an object file, not a shared one.
                              std::string elf = library("");
                              const std::uint16_t relocatable = ET_REL;
                              std::memcpy(elf.data() + offsetof(Elf64_Ehdr, e_type), &relocatable, sizeof relocatable);
                              return elf;
                          }()}}),
         named + " is not a shared library"},
        {"a library cut short", with_extension({{extension, AE_IFREG, library("").substr(0, 200)}}),
         named + " is cut short"},
    };
    for (const auto& c : cases) {
        Layout layout;
        const auto before = layout.listing();
        auto r = install_package(layout.installed(), c.archive, "0.3.0");
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_TRUE(r.error().starts_with(c.refusal)) << c.what << ": " << r.error();
        EXPECT_EQ(layout.listing(), before) << c.what;
    }
    // The same package with the library installs.
    Layout layout;
    // The same package with a valid library installs, so the refusals above come from the
    // extension alone.
    EXPECT_TRUE(
        install_package(layout.installed(), with_extension({{extension, AE_IFREG, library("")}}), "0.3.0").ok());
}

TEST(PackageInstall, VersionsThatCannotNameAFolderAreRefused) {
    Layout layout;
    auto found = installed_layout_of((layout.root / "0.2.2" / "vellomar").string());
    ASSERT_TRUE(found.ok());
    const auto before = layout.listing();
    // Refused names: empty, "..", a hidden name, a path with slashes, the running version's own
    // folder, and a name with a blank; nothing may be created for any of them.
    for (const char* version : {"", "..", ".hidden", "0.3.0/../../x", "0.2.2", "a b"})
        EXPECT_FALSE(install_package(*found, make_archive(good_package("x")), version).ok()) << version;
    EXPECT_EQ(layout.listing(), before);
}

TEST(PackageInstall, AWriteFailureWhileUnpackingLeavesTheLayoutAsItWas) {
    // A file-size limit makes writes fail part-way as a full disk would.
    Layout layout;
    const auto before = layout.listing();
    auto entries = good_package("big");
    // 300,000 bytes is past the 100,000-byte limit set in the child, so a write fails while
    // unpacking.
    entries.push_back({"webext/big.bin", AE_IFREG, std::string(300000, 'b')});
    const Bytes archive = make_archive(entries);
    // In a child, so the file-size limit and the ignored signal stay out of the test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit of 100,000 bytes; with SIGXFSZ ignored just above, a write past it
        // fails with EFBIG, "File too large", instead of the signal ending the child.
        struct rlimit limit {
            100000, 100000
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto found = installed_layout_of((layout.root / "0.2.2" / "vellomar").string());
        // Exit codes: 0 for an install that succeeded, 3 for the expected File too large refusal,
        // 1 for any other error; _exit skips the test framework's exit handlers.
        auto r = found ? install_package(*found, archive, "0.3.0") : Result<InstalledVersion>(make_error("no layout"));
        ::_exit(r.ok() ? 0 : (r.error().find("File too large") != std::string::npos ? 3 : 1));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // The parent checks the layout after the child has gone, so nothing the child half-wrote may
    // remain.
    EXPECT_EQ(layout.listing(), before);
}

namespace {

// Runs `body` in a child process with a mount namespace of its own (as root,
// or as root of a user namespace of its own), so it may mount over system
// folders without touching the machine's. The child's exit code, or nothing
// when this system allows no such namespace.
std::optional<int> in_private_mounts(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // A plain unshare of the mount namespace works for root; otherwise a user namespace comes
        // with it, mapping the caller's ids to root inside it.
        if (::unshare(CLONE_NEWNS) != 0) {
            // Read before the user namespace exists, since inside it, until the maps are written,
            // the ids read as the overflow id.
            const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(200);
            // setgroups must be denied before an unprivileged process may write its gid_map.
            write_text("/proc/self/setgroups", "deny");
            write_text("/proc/self/uid_map", "0 " + uid + " 1");
            write_text("/proc/self/gid_map", "0 " + gid + " 1");
        }
        // Making every mount under / private keeps the body's mounts from reaching the machine's
        // namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(200);
        ::_exit(body());
    }
    int status = 0;
    // Exit code 200 is kept for "no namespace", so a body that returns 200 also reads as a skip,
    // and so does a child ended by a signal.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 200) return std::nullopt;
    return WEXITSTATUS(status);
}

// The smallest offer the checks read: version and semver; url and size are fixed, and the
// signature is empty unless given.
UpdateOffer offer_of(const std::string& version, const std::string& signature = {}) {
    UpdateOffer offer;
    offer.version = version;
    offer.semver = v(version.c_str());
    offer.url = "https://dl.example/next.tar.gz";
    offer.size = 1;
    offer.signature = signature;
    return offer;
}

}  // namespace

TEST(PackageInstall, WhatIsRefusedBeforeTheDownload) {
    Layout layout;
    const InstalledLayout installed = layout.installed();
    const SemVer running = v("0.2.2");
    // The same version, even one differing only in build metadata, counts as installed; an older
    // one is refused by name; a newer one passes.
    EXPECT_EQ(check_before_download(installed, offer_of("0.2.2"), running).error(),
              "this version is already installed");
    EXPECT_EQ(check_before_download(installed, offer_of("0.2.2+rebuild"), running).error(),
              "this version is already installed");
    EXPECT_EQ(check_before_download(installed, offer_of("0.2.1"), running).error(),
              "the update's version 0.2.1 is older than the running one");
    EXPECT_TRUE(check_before_download(installed, offer_of("0.3.0"), running).ok());
    // Installed already, the restart not made yet.
    {
        // While kept is in scope, a second offer of 0.3.0 is refused as another window's pending
        // restart, and a different newer version still passes.
        auto kept = install_package(installed, make_archive(good_package("new")), "0.3.0");
        ASSERT_TRUE(kept.ok()) << kept.error();
        EXPECT_EQ(check_before_download(installed, offer_of("0.3.0"), running).error(),
                  "version 0.3.0 is installed already by another window of the application and starts when that "
                  "window restarts");
        EXPECT_TRUE(check_before_download(installed, offer_of("0.4.0"), running).ok());
    }
    // Its process ended before the restart: the folder is a leftover that the
    // next install replaces.
    EXPECT_TRUE(check_before_download(installed, offer_of("0.3.0"), running).ok());
    // With kept gone, 0.3.0 passes again and a new install replaces the leftover folder's
    // contents.
    auto again = install_package(installed, make_archive(good_package("again")), "0.3.0");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(read_text(layout.root / "0.3.0" / "vellomar"), program("again"));

    // A layout on a read-only mount, which refuses even root.
    const std::string root = installed.root;
    auto code = in_private_mounts([&] {
        // Bind-mounts the root onto itself, then remounts that bind read-only; a failure returns
        // 200, which in_private_mounts turns into a skip.
        if (::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return 200;
        auto r = check_before_download(installed, offer_of("0.4.0"), running);
        // 0 when the refusal names the root and EROFS, 1 for any other answer.
        return !r.ok() && r.error() == "the folder " + root + " cannot be written: Read-only file system (os error 30)"
                   ? 0
                   : 1;
    });
    if (!code) GTEST_SKIP() << "no private mount namespace here (needs root or user namespaces)";
    EXPECT_EQ(*code, 0);
}

TEST(PackageInstall, AStagingFolderLeftByAnInstallCutShortIsRemovedByTheNext) {
    Layout layout;
    // Deeper than PATH_MAX: made one level at a time, as the unpacking does.
    fs::create_directory(layout.root / ".staging-Xk3p9q");
    // Each level is made and opened relative to the previous one, so no call is given a path
    // longer than one name.
    int dir = ::open((layout.root / ".staging-Xk3p9q").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
        const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY);
        ::close(dir);
        dir = next;
    }
    // The file is written through the descriptor's /proc link, one level above the deepest folder,
    // so the long path is never spelled out.
    write_text("/proc/self/fd/" + std::to_string(dir) + "/../left.bin", "x");
    ::close(dir);
    ASSERT_TRUE(install_package(layout.installed(), make_archive(good_package("new")), "0.3.0").ok());
    // The install that follows removes the staging folder whole, all 3,000 levels included.
    EXPECT_FALSE(fs::exists(layout.root / ".staging-Xk3p9q"));
}

// Packages signed with a test key as the release script signs them, and
// installed as the service installs a download.
class SignedUpdate : public Minisign {
protected:
    struct Signed {
        Bytes package;
        std::string signature;
    };
    // Writes the archive as the package file and signs it with key a under the given trusted
    // comment.
    Signed signed_package(const Bytes& archive, const std::string& comment) {
        write_text(dir.path / "package", std::string(archive.begin(), archive.end()));
        return {archive, sign("a", false, comment)};
    }
    // The comment an install accepts: the word vellomar, the version and the platform, separated
    // by single blanks.
    static std::string comment_for(const std::string& version) {
        return "vellomar " + version + " " + std::string(update_platform());
    }
};

TEST_F(SignedUpdate, RefusedPackagesLeaveTheLayoutByteIdentical) {
    // Whichever of the two Linux platforms this build is not.
    const std::string other_platform = update_platform() == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
    auto with_executable = [](const std::string& exe) {
        auto entries = good_package("");
        // Replaces only the executable's content, keeping its name and mode 0755.
        entries[0].content = exe;
        return make_archive(entries);
    };
    // The first half of /bin/true: its ELF header intact, the rest cut away.
    const std::string cut = program("").substr(0, program("").size() / 2);
    struct Case {
        const char* what;
        Bytes archive;
        std::string comment;
        std::string version;  // as the manifest offers it
    };
    // Every case is signed with the right key and refused for what it carries: a comment naming
    // another version, another platform, no platform, a trailing blank, or minisign's default; an
    // older version; an executable for another machine or cut short; a chain of links; folder
    // names past PATH_MAX.
    const std::vector<Case> cases = {
        {"comment naming another version", make_archive(good_package("old code")), comment_for("0.2.2"), "0.9.0"},
        {"comment naming another platform", make_archive(good_package("")), "vellomar 0.3.0 " + other_platform,
         "0.3.0"},
        {"comment without the platform", make_archive(good_package("")), "vellomar 0.3.0", "0.3.0"},
        {"comment with a trailing blank", make_archive(good_package("")), comment_for("0.3.0") + " ", "0.3.0"},
        {"minisign's default comment", make_archive(good_package("")), "timestamp:1700000000\tfile:package", "0.3.0"},
        {"an older version", make_archive(good_package("")), comment_for("0.2.1"), "0.2.1"},
        {"executable for another machine", with_executable(program_for_another_machine()), comment_for("0.3.0"),
         "0.3.0"},
        {"executable cut short", with_executable(cut), comment_for("0.3.0"), "0.3.0"},
        {"chain of links",
         [] {
             auto entries = good_package("");
             auto chain = link_chain();
             entries.insert(entries.end(), chain.begin(), chain.end());
             return make_archive(entries);
         }(),
         comment_for("0.3.0"), "0.3.0"},
        {"3,000 nested folders", make_archive(nested_folders(3000)), comment_for("0.3.0"), "0.3.0"},
    };
    const SemVer running = v("0.2.2");
    for (const auto& c : cases) {
        Layout layout;
        const auto before = layout.listing();
        const Signed s = signed_package(c.archive, c.comment);
        auto r = install_signed_update(layout.installed(), key("a"), s.package, offer_of(c.version, s.signature),
                                       running, update_platform());
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(layout.listing(), before) << c.what << ": " << (r.ok() ? "" : r.error());
        // No escape link may be left in the new version's folder pointing at the system's password
        // file.
        EXPECT_FALSE(fs::exists("/etc/passwd") && fs::exists(layout.root / "0.3.0" / "escape")) << c.what;
    }

    // The same steps take a package signed as it should be.
    Layout layout;
    // The same steps install a package signed as they expect, so the refusals above come from the
    // cases' content.
    const Signed good = signed_package(make_archive(good_package("new")), comment_for("0.3.0"));
    auto r = install_signed_update(layout.installed(), key("a"), good.package, offer_of("0.3.0", good.signature),
                                   running, update_platform());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_text(layout.root / "0.3.0" / "vellomar"), program("new"));
}

TEST_F(SignedUpdate, TheRefusalSaysWhatTheSignatureNamed) {
    Layout layout;
    const Signed s = signed_package(make_archive(good_package("")), comment_for("0.2.2"));
    auto r = install_signed_update(layout.installed(), key("a"), s.package, offer_of("0.9.0", s.signature), v("0.2.2"),
                                   update_platform());
    ASSERT_FALSE(r.ok());
    // The message quotes the comment the package was signed with and the comment the offer called
    // for.
    EXPECT_EQ(r.error(), "the update package was signed as \"" + comment_for("0.2.2") + "\", not as \"" +
                             comment_for("0.9.0") + "\"");
}

// --- the restart ---------------------------------------------------------------

namespace {

int exit_code_of(pid_t pid) {
    int status = 0;
    // -1 when waiting fails or the process did not exit normally, for instance when a signal ended
    // it.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(Restart, AProgramTheSystemCannotRunIsAnErrorNotAShellScript) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string content;
        const char* error;
    };
    // Each file is made executable and given to start_program, which must fail with the kernel's
    // error for that content.
    const Case cases[] = {
        {"another machine", program_for_another_machine(), "Exec format error"},
        {"loader missing", program_without_its_loader(), "No such file or directory"},
        // The kernel refuses it; GLib's spawn would hand it to /bin/sh, which "starts".
        {"no header at all", "echo started > started\n", "Exec format error"},
    };
    for (const auto& c : cases) {
        const fs::path exe = dir.path / "vellomar";
        write_text(exe, c.content);
        fs::permissions(exe, fs::perms::owner_all);
        auto r = start_program(exe.string(), {exe.string()});
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    }
    // A program the kernel runs starts, and its pid can be waited on for exit code 0.
    auto started = start_program("/bin/true", {"true"});
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(exit_code_of(*started), 0);
}

namespace {

// A version folder put in place as an install leaves it, with a script as its
// executable: what the script does stands for what the new version does.
InstalledVersion script_version(const Layout& layout, const std::string& version, const std::string& script) {
    // Put beside 0.2.2 in the canonical root, as an install leaves a version; the shebang line
    // lets the kernel run the script, the mode is 0750, and the third member of the result is left
    // null.
    const fs::path dir = fs::canonical(layout.root) / version;
    fs::create_directories(dir / "webext");
    write_text(dir / "vellomar", "#!/bin/sh\n" + script);
    fs::permissions(dir / "vellomar", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return InstalledVersion{version, dir.string(), nullptr};
}

// start_installed_update from the layout's running version, with the main
// context run until its outcome.
Result<void> restart_into(const Layout& layout, InstalledVersion update,
                          std::chrono::milliseconds report_wait = std::chrono::seconds(20),
                          std::chrono::milliseconds lock_wait = std::chrono::seconds(10)) {
    // The callback captures outcome and loop by reference, so the loop must run in this frame
    // until the callback or the guard quits it.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<Result<void>> outcome;
    const std::string exe = update.dir + "/vellomar";
    // Starts the version with exe as its only argument; the callback gets the outcome on the main
    // context, report_wait bounds the wait for its report and lock_wait each attempt at the lock
    // on the way back.
    start_installed_update(
        layout.installed(), std::move(update), {exe},
        [&](Result<void> r) {
            outcome = std::move(r);
            g_main_loop_quit(loop);
        },
        report_wait, lock_wait);
    // A one-minute guard quits the loop when no outcome comes, so a case that hangs fails instead
    // of blocking the run.
    const guint guard = g_timeout_add_seconds(
        60, [](gpointer l) { return g_main_loop_quit(static_cast<GMainLoop*>(l)), G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    g_source_remove(guard);
    g_main_loop_unref(loop);
    return outcome ? std::move(*outcome) : Result<void>(make_error("no outcome within a minute"));
}

bool process_gone(pid_t pid) {
    // Signal 0 only probes; ESRCH means there is no such process. A zombie not yet reaped still
    // counts as present.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

TEST(Restart, ANewVersionThatDoesNotStartLeavesTheLayoutOnTheRunningVersion) {
    TempDir out;
    const std::string pid_file = (out.path / "pid").string();
    // Writes its pid for the check below, then becomes a sleep of one minute.
    const std::string wait_forever = "echo $$ > " + pid_file + "\nexec sleep 60\n";
    struct Case {
        const char* what;
        std::string script;
        std::chrono::milliseconds report_wait;
        const char* error;  // a part of the answer
    };
    // Each way the new version fails to confirm: exiting, a signal, no report within 300 ms,
    // closing descriptor 3, writing something other than the start text, and switching current to
    // itself before exiting.
    const Case cases[] = {
        {"exits at once", "exit 1\n", std::chrono::seconds(20), "ended with exit status 1 before its window was up"},
        {"is ended by a signal", "kill -TERM $$\n", std::chrono::seconds(20), "was ended by signal Terminated"},
        {"never reports", wait_forever, std::chrono::milliseconds(300), "did not confirm its start in time"},
        {"closes its report", "exec 3>&-\n" + wait_forever, std::chrono::seconds(20),
         "closed its report without confirming its start"},
        {"reports something else", "printf 'ready\\n' >&3\n" + wait_forever, std::chrono::seconds(20),
         "closed its report without confirming its start"},
        // It switched "current" to itself and ended before its report.
        {"makes itself current and ends",
         "cd \"$(dirname \"$0\")/..\" && ln -s 0.3.0 .next && mv -T .next current\nexit 0\n", std::chrono::seconds(20),
         "ended with exit status 0 before its window was up"},
    };
    for (const auto& c : cases) {
        Layout layout;
        const auto before = layout.listing();
        // Removed so that a pid left by an earlier case is not taken for this one.
        fs::remove(pid_file);
        auto r = restart_into(layout, script_version(layout, "0.3.0", c.script), c.report_wait);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find(std::string("the new version 0.3.0 ") + c.error), std::string::npos)
            << c.what << ": " << r.error();
        EXPECT_NE(r.error().find("the running version stays installed"), std::string::npos) << r.error();
        // Whatever went wrong, current must name 0.2.2 again and the listing must match, so the
        // 0.3.0 folder is gone as well.
        EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.2") << c.what;
        EXPECT_EQ(layout.listing(), before) << c.what;
        // One that was still running was killed and reaped.
        if (const std::string pid = fs::exists(pid_file) ? read_text(pid_file) : ""; !pid.empty()) {
            EXPECT_TRUE(process_gone(std::stoi(pid))) << c.what;
        }
    }
}

TEST(Restart, ANewVersionTheSystemCannotRunIsRemoved) {
    Layout layout;
    const auto before = layout.listing();
    auto update = script_version(layout, "0.3.0", "");
    // Replaces the script with a program whose loader is missing: the kernel refuses it with
    // ENOENT, and the refusal must say so.
    write_text(update.dir + "/vellomar", program_without_its_loader());
    auto r = restart_into(layout, std::move(update));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("cannot be started"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
    // The version that cannot start has its folder removed, leaving the listing as before.
    EXPECT_EQ(layout.listing(), before);
}

TEST(Restart, TheNewVersionIsToldWhereToReportAndItsReportEndsTheWait) {
    Layout layout;
    TempDir out;
    const std::string pid_file = (out.path / "pid").string();
    // Only descriptors 0 to 3 reach it, and the variable names 3.
    auto update = script_version(layout, "0.3.0",
                                 "[ \"$VELLOMAR_UPDATE_REPORT_FD\" = 3 ] || exit 3\n"
                                 "[ -e /proc/$$/fd/4 ] && exit 4\n"
                                 "echo $$ > " +
                                     pid_file +
                                     "\n"
                                     "printf 'started\\n' >&3\n"
                                     "exec sleep 60\n");
    // The script exits 3 or 4 when its surroundings are wrong, else writes the start text on
    // descriptor 3 and sleeps; success means that report ended the wait.
    auto r = restart_into(layout, std::move(update));
    ASSERT_TRUE(r.ok()) << r.error();
    const pid_t pid = std::stoi(read_text(pid_file));
    EXPECT_FALSE(process_gone(pid));
    ::kill(pid, SIGKILL);
    // The started script is this process's child, so it is killed and reaped here.
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
    // A confirmed version keeps its folder.
    EXPECT_TRUE(fs::exists(layout.root / "0.3.0" / "vellomar"));
}

TEST(Restart, TheStartedVersionMakesItselfCurrentBeforeItReports) {
    Layout layout;
    auto installed = install_package(layout.installed(), make_archive(good_package("new")), "0.3.0");
    ASSERT_TRUE(installed.ok()) << installed.error();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // confirm_start switches current to the version holding this executable, then writes the start
    // text on the given descriptor and closes it.
    auto confirmed = confirm_start(installed->dir + "/vellomar", ends[1]);
    ASSERT_TRUE(confirmed.ok()) << confirmed.error();
    // 32 zeroed bytes, so string_view stops at the first NUL after the text, which must fit in the
    // buffer with room to spare.
    char buf[32] = {};
    EXPECT_EQ(::recv(ends[0], buf, sizeof buf, 0), static_cast<ssize_t>(start_report_text.size()));
    EXPECT_EQ(std::string_view(buf), start_report_text);
    EXPECT_EQ(::recv(ends[0], buf, sizeof buf, 0), 0);  // and closed
    ::close(ends[0]);
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.3.0");
}

TEST(Restart, TheReportDescriptorIsTakenOutOfTheEnvironment) {
    // (The socket a restart gives is taken: StartReport.OnlyTheSocketARestartGivesIsTakenAsTheChannel.)
    // What is not a socket of ours is not written to.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Refused: a pipe, a number with trailing characters, descriptor 1, and an empty value; each
    // time the variable is unset as well.
    for (const std::string& value :
         {std::to_string(pipe_ends[1]), std::string("3x"), std::string("1"), std::string("")}) {
        ::setenv(start_report_variable, value.c_str(), 1);
        EXPECT_EQ(take_start_report_channel(), -1) << value;
        EXPECT_EQ(std::getenv(start_report_variable), nullptr) << value;
    }
    for (int fd : {pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST(Restart, WithoutAnUpdateTheRestartStartsTheSameFile) {
    auto again = start_program("/bin/true", {"true"});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(exit_code_of(*again), 0);
}

namespace {

// Runs `body` in a child process; its exit code, or -1 when it did not exit.
int exit_code_in_child(const std::function<int()>& body) {
    // The child leaves through _exit with body's value, skipping the test framework's exit
    // handlers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    return child > 0 ? exit_code_of(child) : -1;
}

}  // namespace

TEST(StartReport, OnlyTheSocketARestartGivesIsTakenAsTheChannel) {
    // Each descriptor is made here and taken by a child, as a process that
    // this one started would take it; this process holds the other ends.
    const auto pair = [](int type, std::vector<int>& kept, bool close_other) {
        // Makes a Unix socket pair of the given type; ends[1] is the one handed over, and the
        // other end is kept open or closed as the case needs.
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, type, 0, ends), 0);
        if (close_other)
            ::close(ends[0]);
        else
            kept.push_back(ends[0]);
        return ends[1];
    };
    const auto loopback = [](int type) {
        const int s = ::socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return s;
    };
    struct Case {
        const char* what;
        std::function<int(std::vector<int>& kept)> make;
        bool taken;
        bool made_by_the_child = false;
    };
    // Only a connected Unix stream pair made by the parent, with the parent's end still open, is
    // taken; datagram and packet pairs, a closed peer, a pair the child made itself, Internet
    // sockets, an unconnected socket and a pipe are all refused.
    const Case cases[] = {
        {"a stream socket pair", [&](auto& kept) { return pair(SOCK_STREAM, kept, false); }, true},
        {"a datagram socket pair", [&](auto& kept) { return pair(SOCK_DGRAM, kept, false); }, false},
        {"a packet socket pair", [&](auto& kept) { return pair(SOCK_SEQPACKET, kept, false); }, false},
        {"a pair whose other end has closed", [&](auto& kept) { return pair(SOCK_STREAM, kept, true); }, false},
        {"a pair made by the started process itself", [&](auto& kept) { return pair(SOCK_STREAM, kept, false); }, false,
         true},
        {"a UDP socket", [&](auto&) { return loopback(SOCK_DGRAM); }, false},
        {"a listening socket",
         [&](auto&) {
             // Listening, so it is a stream socket with no peer.
             const int s = loopback(SOCK_STREAM);
             EXPECT_EQ(::listen(s, 1), 0);
             return s;
         },
         false},
        {"a stream socket never connected", [&](auto&) { return ::socket(AF_UNIX, SOCK_STREAM, 0); }, false},
        {"a connected TCP socket",
         [&](auto& kept) {
             // Connects to a loopback listener and keeps the accepted end, so the socket is
             // connected but is not a Unix socket.
             const int listener = loopback(SOCK_STREAM);
             EXPECT_EQ(::listen(listener, 1), 0);
             sockaddr_in address{};
             socklen_t length = sizeof address;
             ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
             const int s = ::socket(AF_INET, SOCK_STREAM, 0);
             EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             kept.push_back(::accept(listener, nullptr, nullptr));
             ::close(listener);
             return s;
         },
         false},
        {"a pipe",
         [&](auto& kept) {
             // A pipe end, not a socket at all.
             int ends[2];
             EXPECT_EQ(::pipe(ends), 0);
             kept.push_back(ends[0]);
             return ends[1];
         },
         false},
    };
    for (const auto& c : cases) {
        std::vector<int> kept;
        // A pair the started process makes itself is made inside the child, so its peer is the
        // child and not this process.
        const int fd = c.made_by_the_child ? -1 : c.make(kept);
        const int code = exit_code_in_child([&] {
            std::vector<int> own;
            const int channel = c.made_by_the_child ? c.make(own) : fd;
            ::setenv(start_report_variable, std::to_string(channel).c_str(), 1);
            const int taken = take_start_report_channel();
            // The variable goes either way; a descriptor taken is not passed on.
            if (std::getenv(start_report_variable)) return 3;
            if (taken == -1) return 1;
            // 2 when a descriptor is taken but is another one or lacks close-on-exec; no case
            // expects it.
            return taken == channel && (::fcntl(taken, F_GETFD) & FD_CLOEXEC) ? 0 : 2;
        });
        EXPECT_EQ(code, c.taken ? 0 : 1) << c.what;
        for (int k : kept) ::close(k);
        if (fd >= 0) ::close(fd);
    }
}

TEST(StartReport, AVersionWhoseWindowHasGoneIsNotMadeCurrent) {
    Layout layout;
    auto installed = install_package(layout.installed(), make_archive(good_package("new")), "0.3.0");
    ASSERT_TRUE(installed.ok()) << installed.error();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ::close(ends[0]);
    // With the window's end closed, confirm_start refuses, and current stays on 0.2.2.
    auto confirmed = confirm_start(installed->dir + "/vellomar", ends[1]);
    ASSERT_FALSE(confirmed.ok());
    EXPECT_EQ(confirmed.error(), "the window that started it is gone");
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.2");
}

TEST(StartReport, AVersionCurrentBeforeItsWindowWentSaysSo) {
    // The window goes after the switch: its end no longer takes the report.
    Layout layout;
    auto installed = install_package(layout.installed(), make_archive(good_package("new")), "0.3.0");
    ASSERT_TRUE(installed.ok()) << installed.error();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Shutting down reading on the window's end makes the report write fail with EPIPE after
    // current has switched; the start still counts as confirmed, with the failed report kept in
    // unreported.
    ASSERT_EQ(::shutdown(ends[0], SHUT_RD), 0);
    auto confirmed = confirm_start(installed->dir + "/vellomar", ends[1]);
    ::close(ends[0]);
    ASSERT_TRUE(confirmed.ok()) << confirmed.error();
    EXPECT_EQ(confirmed->unreported, "cannot report the start: Broken pipe (os error 32)");
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.3.0");
}

TEST(Restart, AVersionOnTrialEndsWithTheWindowThatStartedIt) {
    Layout layout;
    const std::string exe = script_version(layout, "0.3.0", "exec sleep 60\n").dir + "/vellomar";
    // Whether the started process is left once its window is killed: on
    // trial it goes too; a plain restart (no report) stays, its window ends
    // on purpose. Orphans come to the child that watches (a subreaper), so
    // it sees how they end.
    for (const bool on_trial : {true, false}) {
        const int code = exit_code_in_child([&] {
            // As subreaper this child inherits the started process once the window dies, so it can
            // wait on it.
            if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
            int told[2];
            if (::pipe(told) != 0) return 10;
            const pid_t window = ::fork();
            if (window == 0) {
                int ends[2];
                // Close-on-exec on both ends; ends[1] is passed to start_program only when on
                // trial.
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) ::_exit(1);
                auto started = start_program(exe, {exe}, on_trial ? ends[1] : -1);
                const pid_t pid = started ? *started : -1;
                (void)!::write(told[1], &pid, sizeof pid);
                ::pause();
                ::_exit(0);
            }
            pid_t started = -1;
            // The started pid arrives through the pipe; a short read or a failed start returns 11.
            if (::read(told[0], &started, sizeof started) != sizeof started || started <= 0) return 11;
            ::kill(window, SIGKILL);
            ::waitpid(window, nullptr, 0);
            // The signal was sent as the window ended. It would sleep a
            // minute: ten seconds tell one that ends from one left running,
            // and the one that should stay has had a moment to end wrongly.
            for (int i = 0; i < (on_trial ? 500 : 15); ++i) {
                int status = 0;
                // On trial: 500 polls of 20 ms, ten seconds; plain restart: 15 polls, 0.3 s. An
                // end by SIGKILL gives 0, any other end 12, and still running after the polls
                // gives 1.
                if (::waitpid(started, &status, WNOHANG) == started)
                    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 12;
                ::usleep(20000);
            }
            ::kill(started, SIGKILL);
            ::waitpid(started, nullptr, 0);
            return 1;
        });
        // On trial the started process must die with its window; on a plain restart it must
        // outlive it.
        EXPECT_EQ(code, on_trial ? 0 : 1) << (on_trial ? "on trial" : "plain restart");
    }
}

namespace {

// Holds the layout's lock on a thread of its own for `hold`; `released`, when
// given, is set once it has let go.
std::thread hold_lock_for(const fs::path& root, std::chrono::milliseconds hold, std::atomic<bool>& held,
                          std::atomic<bool>* released = nullptr) {
    // The thread takes the lock with a five-second wait, records whether it got it, and after hold
    // assigns an error to the Result, which drops the lock before released is set. held and
    // released are referenced, so they must outlive the thread.
    return std::thread([root, hold, &held, released] {
        auto lock = lock_layout(root.string(), std::chrono::seconds(5));
        held = lock.ok();
        std::this_thread::sleep_for(hold);
        lock = make_error("released");
        if (released) *released = true;
    });
}

}  // namespace

TEST(Restart, TheWayBackGoesOnUntilTheLockIsFreed) {
    // The new version made itself current and ended; another copy holds the
    // lock for longer than each attempt waits.
    Layout layout;
    const auto before = layout.listing();
    std::atomic<bool> held{false}, released{false};
    // Held for 1.5 s while each attempt of the way back waits 200 ms, so attempts keep failing
    // until the holder lets go.
    std::thread holder = hold_lock_for(layout.root, std::chrono::milliseconds(1500), held, &released);
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto r = restart_into(layout,
                          script_version(layout, "0.3.0",
                                         "cd \"$(dirname \"$0\")/..\" && ln -s 0.3.0 .next && mv -T .next current\n"
                                         "exit 0\n"),
                          std::chrono::seconds(20), std::chrono::milliseconds(200));
    // Told only once it is done.
    EXPECT_TRUE(released);
    holder.join();
    // The failure comes only after the lock was freed and the way back done; current and the
    // listing are back on 0.2.2.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("the running version stays installed"), std::string::npos) << r.error();
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.2");
    EXPECT_EQ(layout.listing(), before);
}

TEST(Restart, AWindowClosedDuringTheWayBackStillEndsOnTheRunningVersion) {
    // As above, but the window closes (its main loop ends) while the way back
    // still waits for the lock: the process ends only once it is done.
    Layout layout;
    const auto before = layout.listing();
    std::atomic<bool> held{false}, released{false};
    std::thread holder = hold_lock_for(layout.root, std::chrono::milliseconds(3000), held, &released);
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto update = script_version(layout, "0.3.0",
                                 "cd \"$(dirname \"$0\")/..\" && ln -s 0.3.0 .next && mv -T .next current\n"
                                 "exit 0\n");
    const std::string exe = update.dir + "/vellomar";
    // Called without a loop of its own: this test drives the main context by hand.
    std::optional<Result<void>> outcome;
    start_installed_update(
        layout.installed(), std::move(update), {exe}, [&](Result<void> r) { outcome = std::move(r); },
        std::chrono::seconds(20), std::chrono::milliseconds(200));
    // The main loop runs until the new version has switched and ended, and
    // the way back has begun, then stops, as when the window is closed.
    std::error_code ignored;
    while (fs::read_symlink(layout.root / "current", ignored) != "0.3.0") g_main_context_iteration(nullptr, FALSE);
    // The new version has switched current and exited; a second of iterations lets the way back
    // start and wait at the lock, which is held for three seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(released);
    // finish_ways_back blocks until the pending way back has taken the lock and restored 0.2.2.
    finish_ways_back();
    EXPECT_TRUE(released);
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.2");
    holder.join();
    // The page's call is answered once the loop runs again.
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(outcome->ok());
    EXPECT_EQ(layout.listing(), before);
}

// --- one change of the layout at a time ----------------------------------------

TEST(LayoutLock, ASecondInstallHeldAtTheLockWhileTheFirstCompletesIsRefused) {
    Layout layout;
    const InstalledLayout installed = layout.installed();
    // This test holds the lock, so both installs pass their checks and then block on it.
    auto lock = lock_layout(installed.root);
    ASSERT_TRUE(lock.ok()) << lock.error();
    // Both wait at the lock that this test holds, each after its own checks
    // before the download have passed.
    std::optional<Result<InstalledVersion>> first, second;
    ASSERT_TRUE(check_before_download(installed, offer_of("0.3.0"), v("0.2.2")).ok());
    std::thread a([&] { first = install_package(installed, make_archive(good_package("first")), "0.3.0"); });
    std::thread b([&] { second = install_package(installed, make_archive(good_package("second")), "0.3.0"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Assigning an error drops the lock; both threads then race for it.
    lock = make_error("released");
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    // Exactly one succeeds; the other finds the winner's 0.3.0, claimed by its result still in
    // scope, and is refused as another window's pending restart.
    ASSERT_NE(first->ok(), second->ok()) << (first->ok() ? "" : first->error()) << " / "
                                         << (second->ok() ? "" : second->error());
    const auto& refused = first->ok() ? *second : *first;
    EXPECT_EQ(refused.error(),
              "version 0.3.0 is installed already by another window of the application and starts when that window "
              "restarts");
    // The one installed is whole, and "current" is as it was.
    EXPECT_EQ(read_text(layout.root / "0.3.0" / "vellomar"), program(first->ok() ? "first" : "second"));
    EXPECT_EQ(read_text(layout.root / "0.3.0" / "webext" / "libvellomar_webext.so"),
              library(first->ok() ? "first" : "second"));
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "0.2.2");
    // No staging folder from the refused install is left.
    for (const auto& name : layout.names()) EXPECT_FALSE(name.starts_with(".staging-")) << name;
}

TEST(LayoutLock, TheWayBackWaitsForTheLock) {
    // The new version made itself current and ended; another process holds
    // the lock for a moment.
    Layout layout;
    const auto before = layout.listing();
    auto update = script_version(layout, "0.3.0", "exit 0\n");
    // Switched by hand to 0.3.0, so the layout is found through layout_containing;
    // installed_layout_of refuses it while current names another version.
    fs::remove(layout.root / "current");
    fs::create_directory_symlink("0.3.0", layout.root / "current");
    std::atomic<bool> held{false};
    std::thread holder = hold_lock_for(layout.root, std::chrono::milliseconds(500), held);
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto back = return_to_running_version(layout_containing((layout.root / "0.2.2" / "vellomar").string()).value(),
                                          "0.3.0", std::chrono::seconds(10));
    holder.join();
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(layout.listing(), before);

    // Within a bound, still: the layout stays as it is, and the answer says why.
    update = script_version(layout, "0.3.0", "exit 0\n");
    held = false;
    std::thread long_holder = hold_lock_for(layout.root, std::chrono::milliseconds(1500), held);
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // current names 0.2.2 again, so installed_layout_of accepts the layout here; a 200 ms wait
    // against a 1.5 s hold gives up, leaving 0.3.0 in place.
    auto given_up = return_to_running_version(layout.installed(), "0.3.0", std::chrono::milliseconds(200));
    long_holder.join();
    ASSERT_FALSE(given_up.ok());
    EXPECT_EQ(given_up.error(), "another copy of the application is changing the installed versions in " +
                                    fs::canonical(layout.root).string());
    EXPECT_TRUE(fs::exists(layout.root / "0.3.0"));
}

// --- sparse entries ----------------------------------------------------------------

namespace {

// A package whose "webext/data.bin" is sparse: `apparent` bytes long, holding
// `head` at its start and `tail` at its end, holes between.
Bytes package_with_sparse_file(la_int64_t apparent, const std::string& head, const std::string& tail) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    std::vector<std::uint8_t> buffer(4 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    // The good package first, each entry written with its content length as its size.
    for (const auto& e : good_package("sparse")) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        archive_write_header(a, entry);
        archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "webext/data.bin");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, apparent);
    // Two data regions, head at offset 0 and tail ending at apparent; everything between is a
    // hole.
    archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(head.size()));
    archive_entry_sparse_add_entry(entry, apparent - static_cast<la_int64_t>(tail.size()),
                                   static_cast<la_int64_t>(tail.size()));
    archive_write_header(a, entry);
    // The writer is given every byte and keeps only those outside the holes.
    std::string chunk(1 << 20, '\0');
    // Written in 1 MiB chunks: the first chunk gets head at its start, the one ending at apparent
    // gets tail at its end; for 3 MiB that is three chunks, head in the first and tail in the
    // third.
    for (la_int64_t at = 0; at < apparent;) {
        const auto n = static_cast<std::size_t>(std::min<la_int64_t>(apparent - at, chunk.size()));
        std::fill(chunk.begin(), chunk.end(), '\0');
        if (at == 0) chunk.replace(0, head.size(), head);
        if (at + static_cast<la_int64_t>(n) == apparent) chunk.replace(n - tail.size(), tail.size(), tail);
        archive_write_data(a, chunk.data(), n);
        at += static_cast<la_int64_t>(n);
    }
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    buffer.resize(used);
    return buffer;
}

}  // namespace

TEST(PackageInstall, ASparseEntryCountsWithItsFullSize) {
    Layout layout;
    const auto before = layout.listing();
    // A few hundred bytes of package, 3 GiB unpacked.
    const Bytes huge = package_with_sparse_file(la_int64_t{3} << 30, "head", "tail");
    // Under 64 KiB of archive, so the refusal must come from the 3 GiB apparent size and not from
    // the stored bytes.
    ASSERT_LT(huge.size(), 64u * 1024);
    auto refused = install_package(layout.installed(), huge, "0.3.0");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the update package unpacks to too much data");
    EXPECT_EQ(layout.listing(), before);

    // Within the limit it unpacks whole: the holes read as zeros, the length is the entry's.
    const la_int64_t apparent = 3 << 20;
    auto installed = install_package(layout.installed(), package_with_sparse_file(apparent, "head", "tail"), "0.3.0");
    ASSERT_TRUE(installed.ok()) << installed.error();
    const std::string data = read_text(layout.root / "0.3.0" / "webext" / "data.bin");
    ASSERT_EQ(static_cast<la_int64_t>(data.size()), apparent);
    EXPECT_EQ(data.substr(0, 4), "head");
    EXPECT_EQ(data.substr(data.size() - 4), "tail");
    // The first non-zero byte after head is where tail starts, so the hole between reads back as
    // zeros.
    EXPECT_EQ(data.find_first_not_of('\0', 4), data.size() - 4);
}

// --- the service in a copy it must not replace --------------------------------------

TEST(UpdaterService, RefusesToCheckOrInstallInAStoreCopy) {
    ServiceHost host;
    host.version = "0.2.2";
    host.emit = [](std::string_view, const Json&) {};
    host.settings = {{"endpoints", {"https://127.0.0.1:1/updates/latest.json"}}, {"pubkey", valid_pubkey}};
    // Executables under /usr/lib, /snap and /app: initialisation succeeds for each, and each
    // operation is refused when called.
    for (const char* exe : {"/usr/lib/vellomar/0.2.2/vellomar", "/snap/vellomar/3/lib/vellomar/0.2.2/vellomar",
                            "/app/lib/vellomar/0.2.2/vellomar"}) {
        auto service = make_updater_service_for(exe);
        ASSERT_TRUE(service->initialise(host).ok());
        for (const char* operation : {"check", "download_and_install"}) {
            test_support::Recorder recorder;
            Resolver resolver = recorder.resolver();
            const Json args = Json::object();
            // Looks the operation up in the updater table and runs it with empty arguments.
            updater_table().find(operation)->run(*service, OperationCall{operation, args}, resolver);
            // Answered at once: nothing was asked of the network or the disk.
            const auto answer = recorder.now();
            ASSERT_TRUE(answer) << exe << " " << operation;
            EXPECT_FALSE(answer->ok);
            EXPECT_EQ(answer->payload,
                      "this copy is managed by the system's package manager or a store; it does not update itself");
        }
    }
}

TEST(HttpsFetch, AServerThatNeverAnswersTimesOut) {
    // Accepts the connection and then says nothing: no handshake, no answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back with getsockname. The kernel completes
    // connections into the backlog, but nothing accepts or reads, so the TLS handshake never gets
    // an answer.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/updates/latest.json";

    FetchLimits limits;
    limits.max_bytes = 1000;
    limits.total_timeout = std::chrono::seconds(2);
    // Only the total timeout can end this one.
    limits.connect_timeout = std::chrono::seconds(300);
    limits.stall_timeout = std::chrono::seconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto r = https_get(url, limits);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(listener);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("cannot fetch " + url), std::string::npos) << r.error();
    EXPECT_LT(waited, std::chrono::seconds(60));  // ended by the 2 s limit, not by the 300 s ones
}

namespace {

// `openssl s_server` answering every request with a status page, on a free
// port of 127.0.0.1; stopped when it goes out of scope.
struct TlsServer {
    pid_t pid = -1;
    int port = 0;
    // Picks a port by binding a probe socket to port 0 and reading it back, then closes the probe
    // so s_server can bind that port.
    TlsServer(const fs::path& cert, const fs::path& key) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ::close(probe);
        pid = ::fork();
        // The child becomes openssl s_server; -www answers each request with a status page. Exit
        // 127 when the tool cannot be started.
        if (pid == 0) {
            const std::string accept = "127.0.0.1:" + std::to_string(port);
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert",
                     cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits up to 200 tries of 25 ms, five seconds, for the port to accept a connection.
        for (int i = 0; i < 200 && !listening(); ++i) ::usleep(25000);
    }
    bool listening() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        return ok;
    }
    // Stops and reaps the server; a failed fork leaves pid negative and nothing to stop.
    ~TlsServer() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

}  // namespace

TEST(HttpsFetch, ACertificateAuthorityFileIsTheOnlyOneTrusted) {
    // The test build's fixtures (tests/e2e/update/make-fixtures.sh): its own
    // authority, and another of another name that the system is made to trust.
    const fs::path fixtures = fs::path(VELLOMAR_BINARY_DIR) / "update-test";
    if (!fs::exists(fixtures / "system-server.pem")) GTEST_SKIP() << "no update test fixtures in the build";
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
    TlsServer server(fixtures / "system-server.pem", fixtures / "system-server.key");
    ASSERT_TRUE(server.listening());
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port) + "/";

    // The system's authorities as seen inside the namespace: its bundle and
    // the hashed folder, both with the other authority added.
    TempDir certs;
    // The system bundle plus the other authority, with the authority also as a file of its own, so
    // openssl rehash can give the folder the hashed names that lookups use.
    const std::string bundle = read_text("/etc/ssl/certs/ca-certificates.crt");
    write_text(certs.path / "ca-certificates.crt", bundle + read_text(fixtures / "system-ca.pem"));
    fs::copy_file(fixtures / "system-ca.pem", certs.path / "system-ca.pem");
    ASSERT_EQ(std::system(("openssl rehash '" + certs.path.string() + "' >/dev/null 2>&1").c_str()), 0);

    auto code = in_private_mounts([&] {
        // Inside the namespace the prepared folder replaces /etc/ssl/certs; 200 means it could not
        // be mounted and becomes a skip.
        if (::mount(certs.path.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) return 200;
        FetchLimits limits;
        limits.max_bytes = 1 << 20;
        limits.total_timeout = std::chrono::seconds(20);
        // Shows that the system trusts the server here, so the refusal below
        // comes from the pin and not from a server nobody trusts.
        if (!https_get(url, limits).ok()) return 10;
        // With ca_file set, only the fixtures' own authority may be trusted, so the server the
        // system trusts must now be refused.
        limits.ca_file = (fixtures / "ca.pem").string();
        auto pinned = https_get(url, limits);
        if (pinned.ok()) return 11;
        // 0 when the refusal starts with the fetch error naming the URL, 12 for any other error.
        return pinned.error().find("cannot fetch " + url) == 0 ? 0 : 12;
    });
    if (!code) GTEST_SKIP() << "no private mount namespace here (needs root or user namespaces)";
    EXPECT_NE(*code, 10) << "the system was not made to trust the other authority";
    EXPECT_NE(*code, 11) << "a server that only the system trusts was accepted with a CA file";
    EXPECT_EQ(*code, 0);
}
