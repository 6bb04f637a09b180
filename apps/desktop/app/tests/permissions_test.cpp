/*
 * Checks which commands a window may call, which links it may open, and the fixed values of the
 * program's context. The first tests build the table and ask decide_call with three facts: whether
 * the call comes from the program's own origin, the window's label and the command. For opening
 * links a yes is not enough, because the decision carries a scope whose permits() still has to
 * accept the link. The two link checks, is_plain_link and link_pattern_matches, are then tested
 * alone.
 */
#include "desktop/app/permissions.hpp"

#include <gtest/gtest.h>

#include "desktop/app/config.hpp"
#include "desktop/services/opener.hpp"

namespace tallyhand {
namespace {

TEST(Permissions, OwnCommandsFromTheOwnOriginOnly) {
  const auto table = main_window_permissions();
  EXPECT_TRUE(decide_call(table, true, "main", "workspace_state").allowed);
  // The program's own commands depend on the origin only, so another window's label is accepted,
  // unlike for the module commands below.
  EXPECT_TRUE(decide_call(table, true, "other", "workspace_state").allowed);
  EXPECT_FALSE(decide_call(table, false, "main", "workspace_state").allowed);
}

TEST(Permissions, SevenModuleCommandsFromTheMainWindow) {
  const auto table = main_window_permissions();
  // Pins the size of the list, so a command added to the table fails here until this test is
  // brought up to date.
  EXPECT_EQ(table.allowed.size(), 7u);
  for (const auto command : {kDialogOpen, kEventListen, kEventUnlisten, kOpenerOpenUrl, kWindowStartDragging,
                             kWindowToggleMaximize, kWindowIsFullscreen}) {
    EXPECT_TRUE(decide_call(table, true, "main", command).allowed) << command;
    // The label is compared whole: "mainx" begins with "main" and is still refused.
    EXPECT_FALSE(decide_call(table, true, "mainx", command).allowed) << command;
    EXPECT_FALSE(decide_call(table, false, "main", command).allowed) << command;
  }
  for (const char* refused : {"plugin:event|emit", "plugin:dialog|save", "plugin:notification|request_permission",
                              "plugin:updater|check", "plugin:updater|download_and_install"}) {
    EXPECT_FALSE(decide_call(table, true, "main", refused).allowed) << refused;
  }
}

TEST(Permissions, OpenerScopeAllowsOnlyTheListedLinks) {
  const auto table = main_window_permissions();
  const auto decision = decide_call(table, true, "main", kOpenerOpenUrl);
  ASSERT_TRUE(decision.allowed);
  // Has to stop the test, because the checks below go through this pointer.
  ASSERT_NE(decision.scope, nullptr);
  EXPECT_TRUE(decision.scope->permits("https://myaccount.google.com/apppasswords"));
  EXPECT_TRUE(decision.scope->permits("https://tallyhand.app/fr/privacy"));
  EXPECT_TRUE(decision.scope->permits("mailto:hello@tallyhand.app"));
  // Near misses of the listed links: a mail address with an added query, http in place of https,
  // and a host that merely begins with the listed one.
  for (const char* refused : {"https://example.com/", "tel:+33100000000", "mailto:someone@example.com",
                              "mailto:hello@tallyhand.app?cc=x@example.com", "http://tallyhand.app/",
                              "https://tallyhand.app.example.com/"}) {
    EXPECT_FALSE(decision.scope->permits(refused)) << refused;
  }
  // A pattern's "*" would match these whole: a second site would open beside the first.
  for (const char* refused : {"https://tallyhand.app/x\nhttps://evil.example/",
                              "https://myaccount.google.com/ --new-window https://evil.example/",
                              "https://tallyhand.app/x\thttps://evil.example/", "https://tallyhand.app/x\r",
                              "https://tallyhand.app/\x7f", "https://tallyhand.app/caf\xc3\xa9"}) {
    EXPECT_FALSE(decision.scope->permits(refused)) << refused;
  }
}

TEST(PlainLink, OneUrlAndNothingElse) {
  for (const char* plain : {"https://tallyhand.app/fr/privacy", "https://tallyhand.app", "http://127.0.0.1:8080/a?b=c&d=%2F#top",
                            "mailto:hello@tallyhand.app", "https://a.example/x,y;z=(1)~'!$*+@:"}) {
    EXPECT_TRUE(is_plain_link(plain)) << plain;
  }
  // Stricter than the URL standard, which allows a user name and an IPv6 host. A port of six
  // digits and a percent sign without two hex digits are refused too.
  for (const char* odd : {"", "https", "https:", ":x", "1https://a.example/", "ht tps://a.example/", "https://",
                          "https:///path", "https://a.example:/", "https://a.example:123456/",
                          "https://user@a.example/", "https://[::1]/", "https://a.example\\@b.example/",
                          "https://a.example/%zz", "https://a.example/%2", "https://a.example/#a#b",
                          "https://a.example/ x", "https://a.example/\x01", "https://a.example/<script>",
                          "https://a.example/\"", "https://a.example/{x}", "https://a.example/|"}) {
    EXPECT_FALSE(is_plain_link(odd)) << odd;
  }
}

TEST(Permissions, PatternMatching) {
  EXPECT_TRUE(link_pattern_matches("a*c", "abbbc"));
  EXPECT_TRUE(link_pattern_matches("a*", "a"));
  // The pattern must cover the whole text: after "abc" the "d" is left over.
  EXPECT_FALSE(link_pattern_matches("a*c", "abcd"));
  EXPECT_TRUE(link_pattern_matches("*", ""));
  // One way to match: the first "*" takes "a" and the second takes "bxc".
  EXPECT_TRUE(link_pattern_matches("*x*y", "axbxcy"));
}

TEST(Config, ContextAssemblesTheFixedValues) {
  const auto context = build_context(embedded_files());
  EXPECT_EQ(context.product_name, "Tallyhand");
  EXPECT_EQ(context.version, "0.1.9");
  EXPECT_EQ(context.identifier, "app.pemdry.veldmark");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.min_height, 640);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 9u);
  // Compares addresses: the context points to the table it was given, so that table must outlive
  // it.
  EXPECT_EQ(context.files, &embedded_files());
  EXPECT_EQ(context.policy, content_security_policy());
  // A version needs all three numbers and nothing after them.
  EXPECT_THROW(parse_version("0.1"), Unrecoverable);
  EXPECT_THROW(parse_version("0.1.9x"), Unrecoverable);
}

}  // namespace
}  // namespace tallyhand
