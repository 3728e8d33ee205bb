/*
 * Checks the generated configuration against the build and the embedded assets. The version string
 * must match the front end's package.json and parse to the same version the package metadata
 * holds. The single window must point at an embedded page, and the updater settings must carry two
 * https endpoints and a base64 key. build_app_context must fill an AppContext that keeps the
 * address of the asset table it was given, and icon decoding must give nothing on bad input while
 * the embedded icon decodes to 256 by 256 RGBA pixels.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/build_app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/services/updater_service.hpp"

using namespace vellomar;

// The version is the build's alone: the configuration, the package metadata
// and the front end's package.json all carry that one.
TEST(Config, OneVersionEverywhere) {
    const auto c = config::app_config();
    std::ifstream in(std::string(VELLOMAR_SOURCE_DIR) + "/package.json");
    // The third argument turns exceptions off, so a missing or malformed file makes the is_object
    // check fail instead of throwing.
    const auto package = shell::Json::parse(in, nullptr, false);
    ASSERT_TRUE(package.is_object());
    EXPECT_EQ(c.version, package.value("version", ""));
    // The metadata holds a parsed version, so the string is parsed first; a failed parse stops the
    // test and prints the offending string.
    auto parsed = shell::parse_semver(c.version);
    ASSERT_TRUE(parsed.ok()) << c.version;
    EXPECT_EQ(config::package_metadata().version, *parsed);
    EXPECT_EQ(config::package_metadata().name, c.product_name);
}

// The one window opens a page the application serves, titled with the
// product's name, at a size it may have.
TEST(Config, TheWindowOpensAServedPageAtAnAllowedSize) {
    const auto c = config::app_config();
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");  // the grants name this label
    // Window URLs carry no leading slash while asset table keys do, so one is prepended before the
    // lookup.
    EXPECT_NE(shell::find_asset(config::embedded_asset_table(), "/" + w.url), nullptr) << w.url;
    EXPECT_EQ(w.title, c.product_name);
    // Both minimums are optional; they must be set before they are dereferenced below.
    ASSERT_TRUE(w.min_width && w.min_height);
    EXPECT_LE(*w.min_width, w.width);
    EXPECT_LE(*w.min_height, w.height);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.drag_drop_enabled);  // the front end's drops depend on it
    EXPECT_FALSE(w.incognito);         // its stored preferences too
}

TEST(Config, UpdaterSettings) {
    const auto u = config::updater_config();
    // Two distinct endpoints, each required to use https and to end at the same latest.json path.
    ASSERT_EQ(u.endpoints.size(), 2u);
    EXPECT_NE(u.endpoints[0], u.endpoints[1]);
    for (const auto& e : u.endpoints) {
        EXPECT_TRUE(e.starts_with("https://")) << e;
        EXPECT_TRUE(e.ends_with("/updates/latest.json")) << e;
    }
    // The key is checked only by length and alphabet: 152 characters, all from the base64 set
    // including padding.
    EXPECT_EQ(u.pubkey.size(), 152u);
    EXPECT_EQ(u.pubkey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(u.windows_install_mode, "passive");
    // The updater plugin's JSON in app_config must agree with updater_config and pass the same
    // endpoint validation the shell applies.
    const auto plugin = config::app_config().plugins.at("updater");
    EXPECT_EQ(plugin["windows"]["installMode"], "passive");
    EXPECT_TRUE(shell::updater_endpoints(plugin).ok());
}

TEST(Config, UpdaterRefusesEndpointsThatAreNotHttps) {
    // Starts from the real settings turned into JSON and breaks one thing at a time: one http
    // endpoint fails with a message naming it, an empty list fails, and a null Json fails.
    auto settings = config::updater_config_json(config::updater_config());
    settings["endpoints"][1] = "http://dl.vellomar.app/updates/latest.json";
    auto r = shell::updater_endpoints(settings);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "update endpoint must use https: http://dl.vellomar.app/updates/latest.json");
    settings["endpoints"] = shell::Json::array();
    EXPECT_FALSE(shell::updater_endpoints(settings).ok());
    EXPECT_FALSE(shell::updater_endpoints(shell::Json()).ok());
}

TEST(Context, BuildFillsEveryMemberAndKeepsTheAssets) {
    shell::AppContext ctx;
    const auto& assets = config::embedded_asset_table();
    config::build_app_context(ctx, assets);
    // The context keeps the address of the table passed in, so that table must outlive ctx.
    EXPECT_EQ(ctx.assets, &assets);
    EXPECT_EQ(ctx.config.product_name, "Vellomar");
    EXPECT_FALSE(ctx.grants.allowed.empty());
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 256);
    EXPECT_EQ(ctx.default_window_icon->height, 256);
    // Four bytes per pixel: 256 × 256 × 4 = 262144.
    EXPECT_EQ(ctx.default_window_icon->pixels.size(), 256u * 256u * 4u);
}

TEST(WindowIcon, AnyDecodingFailureMeansNoIcon) {
    // Begins like a PNG signature but is cut short; both this and empty input must yield an empty
    // result rather than an error.
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(config::decode_icon(junk));
    EXPECT_FALSE(config::decode_icon({}));
}

TEST(WindowIcon, EmbeddedIconHasTransparentCornersAndOpaqueCentre) {
    auto icon = config::load_default_window_icon();
    ASSERT_TRUE(icon);
    // Pixels are row-major RGBA, so the alpha of (x, y) is at (y × width + x) × 4 + 3; for the
    // centre of a 256 icon that is (128 × 256 + 128) × 4 + 3 = 131587. y is widened to size_t
    // first, so the product is computed in size_t.
    auto alpha = [&](int x, int y) { return icon->pixels[(static_cast<std::size_t>(y) * icon->width + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(icon->width / 2, icon->height / 2), 255);
}
