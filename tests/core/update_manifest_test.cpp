// The manifest scanner, the version rule, the update status and the "already downloaded" test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <random>
#include <string>

#include "temp_home.h"
#include "text/digest.h"
#include "updater/manifest.h"
#include "updater/update_files.h"
#include "updater/update_status.h"
#include "updater/version.h"

namespace ravo::updater {
namespace {
namespace fs = std::filesystem;

// Checks the text rules of the updater and the decisions built on them. Tables of named rows drive
// find_tag, get_attr_value, parse_update_xml, is_newer_version and md5_matches, each row giving an
// input and the expected value. The later suites put a file at update.zip in a temporary home:
// is_update_downloaded compares its digest and kept statement with an offer, and build_status
// joins that answer with the version rule into the state and message shown. This lambda turns a
// row's name into the test's suffix, so names must be unique in their suite and hold only letters,
// digits and underscores.
auto by_name = [](const auto& info) { return std::string(info.param.name); };

// ---- find_tag -------------------------------------------------------------------------------

struct TagCase {
  const char* name;
  std::string text;
  std::string tag;
  // Empty and absent differ: "<md5></md5>" is found with "" as its content, while "<md5/>" alone
  // is not found.
  std::optional<std::string> content;     // nullopt: not found
  std::optional<std::string> attributes;  // only checked when found
};

class FindTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(FindTagTest, ScansText) {
  const TagCase& c = GetParam();
  auto found = find_tag(c.text, c.tag);
  // An assertion rather than an expectation, because the lines below dereference both optionals.
  // Rows that expect nothing leave at the next line, and their attributes are not looked at.
  ASSERT_EQ(found.has_value(), c.content.has_value());
  if (!found) return;
  EXPECT_EQ(found->content, *c.content);
  EXPECT_EQ(found->attributes, c.attributes);
}

// The scanner matches "<" plus the name as a prefix and takes everything up to the next ">" as
// attributes. So "<versions>" is found as version with the attribute text "s". In
// "<md5/><md5>ab</md5>" the first opening counts: its attributes are "/", and the content runs
// from its ">" to the closing tag, giving "<md5>ab". Content is returned untouched, attributes are
// trimmed, and blank attributes become nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTagTest,
    ::testing::Values(
        TagCase{"plain", "<version>5.0.2</version>", "version", "5.0.2", std::nullopt},
        TagCase{"content_untrimmed", "<link> http://a </link>", "link", " http://a ", std::nullopt},
        TagCase{"attributes_trimmed", "<version  critical=\"1\" >5</version>", "version", "5",
                "critical=\"1\""},
        TagCase{"blank_attributes_are_none", "<version   >5</version>", "version", "5", std::nullopt},
        TagCase{"longer_name_matches_prefix", "<versions>x</version>", "version", "x", "s"},
        TagCase{"self_closing_is_absent", "<md5/>", "md5", std::nullopt, std::nullopt},
        TagCase{"self_closing_then_full_uses_first_open", "<md5/><md5>ab</md5>", "md5", "<md5>ab", "/"},
        TagCase{"no_closing_tag", "<md5>ab", "md5", std::nullopt, std::nullopt},
        TagCase{"no_closing_angle", "<md5 ab", "md5", std::nullopt, std::nullopt},
        TagCase{"missing", "<link>x</link>", "md5", std::nullopt, std::nullopt},
        TagCase{"no_entity_decoding", "<link>a&amp;b</link>", "link", "a&amp;b", std::nullopt},
        TagCase{"empty_content", "<md5></md5>", "md5", "", std::nullopt},
        TagCase{"case_sensitive", "<Version>5</Version>", "version", std::nullopt, std::nullopt},
        TagCase{"nested_content_kept", "<update><version>1</version></update>", "update",
                "<version>1</version>", std::nullopt}),
    by_name);

// ---- get_attr_value -------------------------------------------------------------------------

struct AttrCase {
  const char* name;
  std::string attributes;
  std::string key;
  // nullopt when the key is absent or badly written; a present but empty value is "".
  std::optional<std::string> value;
};

class GetAttrValueTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(GetAttrValueTest, ReadsQuotedValues) {
  EXPECT_EQ(get_attr_value(GetParam().attributes, GetParam().key), GetParam().value);
}

// The equals sign must follow the key directly and the quote must follow the equals sign; a space
// on either side makes the attribute count as absent. The closing quote has to be the same
// character as the opening one, so error="1' has no value. Spaces inside the quotes are kept,
// which leaves trimming to the caller.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetAttrValueTest,
    ::testing::Values(AttrCase{"double_quotes", "error=\"1\"", "error", "1"},
                      AttrCase{"single_quotes", "error='0'", "error", "0"},
                      AttrCase{"value_untrimmed", "error=\" 0 \"", "error", " 0 "},
                      AttrCase{"second_attribute", "a=\"x\" error=\"2\"", "error", "2"},
                      AttrCase{"space_before_equals", "error =\"1\"", "error", std::nullopt},
                      AttrCase{"space_after_equals", "error= \"1\"", "error", std::nullopt},
                      AttrCase{"unquoted", "error=1", "error", std::nullopt},
                      AttrCase{"unclosed_quote", "error=\"1", "error", std::nullopt},
                      AttrCase{"mixed_quotes", "error=\"1'", "error", std::nullopt},
                      AttrCase{"equals_at_end", "error=", "error", std::nullopt},
                      AttrCase{"absent", "critical=\"1\"", "error", std::nullopt},
                      AttrCase{"empty_value", "error=\"\"", "error", ""}),
    by_name);

// ---- parse_update_xml -----------------------------------------------------------------------

std::string manifest(const std::string& update_attributes, const std::string& version_tag,
                     const std::string& link = "<link>http://h/u.zip</link>",
                     const std::string& md5 = "<md5>abc</md5>") {
  // The attributes are joined on without a separator, so callers start them with a space: "
  // error=\"0\"" gives <update error="0">. The default link and md5 are those of kOffer, so a row
  // spells out only what it changes.
  return "<?xml version=\"1.0\"?>\n<update" + update_attributes + ">" + version_tag + link + md5 +
         "</update>";
}

struct ParseCase {
  const char* name;
  std::string text;
  // nullopt means the text offers no update, whether it was refused, incomplete or no manifest at
  // all.
  std::optional<UpdateInfo> expected;
};

class ParseUpdateXmlTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUpdateXmlTest, ReadsTheOffer) {
  EXPECT_EQ(parse_update_xml(GetParam().text), GetParam().expected);
}

// The statement and its signature are left empty here, so the rows expecting this offer also say
// that no statement was picked up.
const UpdateInfo kOffer{"5.0.2", false, "http://h/u.zip", "abc"};
const UpdateInfo kCriticalOffer{"5.0.2", true, "http://h/u.zip", "abc"};
// The parser hands both statement values on as the text it read, merely trimmed and not decoded,
// so the same strings stand in the rows and here.
const UpdateInfo kSignedOffer{"5.0.2", false, "http://h/u.zip", "abc", "c3RhdGVtZW50", "c2lnbmF0dXJl"};

// The error value is trimmed and anything but "0" refuses the offer, while an absent error, or one
// written with spaces around "=", lets it through. The critical value is not trimmed: "1" and
// "true" in any letter case count, " 1" does not. Version, link and md5 must each be present and
// not blank. A statement is read from the update element only, and the older signature attribute
// never takes its place, whichever comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUpdateXmlTest,
    ::testing::Values(
        ParseCase{"full", manifest(" error=\"0\"", "<version>5.0.2</version>"), kOffer},
        ParseCase{
            "values_trimmed",
            manifest("", "<version> 5.0.2\n</version>", "<link>\thttp://h/u.zip </link>", "<md5> abc </md5>"),
            kOffer},
        ParseCase{"error_one_means_no_update", manifest(" error=\"1\"", "<version>5.0.2</version>"),
                  std::nullopt},
        ParseCase{"error_other_text_means_no_update", manifest(" error=\"yes\"", "<version>5.0.2</version>"),
                  std::nullopt},
        ParseCase{"error_zero_with_spaces_is_zero", manifest(" error=\" 0 \"", "<version>5.0.2</version>"),
                  kOffer},
        ParseCase{"error_spaced_equals_not_recognised",
                  manifest(" error = \"1\"", "<version>5.0.2</version>"), kOffer},
        ParseCase{"no_update_element", "<version>5.0.2</version><link>http://h/u.zip</link><md5>abc</md5>",
                  kOffer},
        ParseCase{"critical_one", manifest("", "<version critical=\"1\">5.0.2</version>"), kCriticalOffer},
        ParseCase{"critical_upper_true", manifest("", "<version critical=\"TRUE\">5.0.2</version>"),
                  kCriticalOffer},
        ParseCase{"critical_mixed_true", manifest("", "<version critical='tRuE'>5.0.2</version>"),
                  kCriticalOffer},
        ParseCase{"critical_spaced_one_is_not", manifest("", "<version critical=\" 1\">5.0.2</version>"),
                  kOffer},
        ParseCase{"critical_yes_is_not", manifest("", "<version critical=\"yes\">5.0.2</version>"), kOffer},
        ParseCase{"critical_zero", manifest("", "<version critical=\"0\">5.0.2</version>"), kOffer},
        ParseCase{
            "statement_read",
            manifest(
                " error=\"0\" signature=\"b2xk\" statement=\"c3RhdGVtZW50\" statement-sig=\"c2lnbmF0dXJl\"",
                "<version>5.0.2</version>"),
            kSignedOffer},
        ParseCase{"statement_before_the_older_signature",
                  manifest(" statement-sig=\"c2lnbmF0dXJl\" statement=\"c3RhdGVtZW50\" signature=\"b2xk\"",
                           "<version>5.0.2</version>"),
                  kSignedOffer},
        ParseCase{"statement_trimmed_single_quotes",
                  manifest(" statement=' c3RhdGVtZW50\n' statement-sig='\tc2lnbmF0dXJl '",
                           "<version>5.0.2</version>"),
                  kSignedOffer},
        ParseCase{"older_signature_alone_is_no_statement",
                  manifest(" signature=\"c2lnbmF0dXJl\"", "<version>5.0.2</version>"), kOffer},
        ParseCase{
            "statement_only_on_the_update_element",
            manifest("",
                     "<version statement=\"c3RhdGVtZW50\" statement-sig=\"c2lnbmF0dXJl\">5.0.2</version>"),
            kOffer},
        ParseCase{"statement_of_a_refused_manifest_ignored",
                  manifest(" error=\"1\" statement=\"c3RhdGVtZW50\" statement-sig=\"c2lnbmF0dXJl\"",
                           "<version>5.0.2</version>"),
                  std::nullopt},
        ParseCase{"version_only_spaces", manifest("", "<version>   </version>"), std::nullopt},
        ParseCase{"version_missing", manifest("", ""), std::nullopt},
        ParseCase{"version_self_closing", manifest("", "<version/>"), std::nullopt},
        ParseCase{"md5_empty",
                  manifest("", "<version>5.0.2</version>", "<link>http://h/u.zip</link>", "<md5></md5>"),
                  std::nullopt},
        ParseCase{"link_blank", manifest("", "<version>5.0.2</version>", "<link> </link>"), std::nullopt},
        ParseCase{"link_missing", manifest("", "<version>5.0.2</version>", ""), std::nullopt},
        ParseCase{"empty", "", std::nullopt},
        ParseCase{"html_error_page", "<html><body><h1>404 Not Found</h1></body></html>", std::nullopt},
        ParseCase{"truncated_inside_a_tag",
                  "<update><version>5.0.2</version><link>http://h/u.zip</link><md5>ab", std::nullopt},
        ParseCase{"truncated_inside_an_opening", "<update><version>5.0.2</version><link>http://h/u.zip</li",
                  std::nullopt},
        ParseCase{"binary", std::string("\x00\xff<\x01version\x00>\xfe", 10), std::nullopt}),
    by_name);

TEST(ParseUpdateXmlTest, TenMegabytesOfGarbageOfferNothing) {
  // The fixed seed makes the same garbage on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::string garbage(10 * 1024 * 1024, '\0');
  // Angle brackets and the element names' letters, so the scanner keeps finding starts.
  const std::string alphabet = "<>/versionlinkmd5 =\"'\n\x01\xff";
  // Drawing from the element names' own letters makes partial matches frequent, which pure random
  // bytes would hardly produce.
  for (char& c : garbage) c = alphabet[random() % alphabet.size()];
  // The scanner finds this opening after 10,485,760 characters and then runs out of text while
  // looking for the closing tag. That must end as "no offer", not as version 9.9.9.
  garbage += "<version>9.9.9";  // an opening that never closes, at the very end
  EXPECT_EQ(parse_update_xml(garbage), std::nullopt);
}

TEST(ManifestUrlTest, BaseThenTheFileOfThisPlatform) {
  // The base already ends in "/", and the platform's file name is simply appended. The expected
  // name is the Linux one.
  EXPECT_EQ(manifest_url("http://127.0.0.1:8765/beta/"), "http://127.0.0.1:8765/beta/current_version_linux");
}

// ---- versions -------------------------------------------------------------------------------

struct VersionCase {
  const char* name;
  const char* current;
  const char* offered;
  // True only for a strictly newer offer; equal versions give false.
  bool newer;
};

class VersionRuleTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionRuleTest, ComparesDottedNumbersPartByPart) {
  // The installed version comes first and the offered one second; swapping them would reverse the
  // answer.
  EXPECT_EQ(is_newer_version(GetParam().current, GetParam().offered), GetParam().newer);
}

// Parts compare as numbers, not as text: 5.0.10 is newer than 5.0.9 although "1" sorts before "9".
// A part that is not there counts as zero, so 5.1 and 5.1.0 are equal in both directions. The
// value 99999999999999999999 does not fit into 64 bits, so no conversion to an ordinary integer
// may come in between. An offer without digits is not newer than 5.0.1, while an installed version
// without digits gives way to 0.0.1.
INSTANTIATE_TEST_SUITE_P(Cases, VersionRuleTest,
                         ::testing::Values(VersionCase{"same", "5.0.1", "5.0.1", false},
                                           VersionCase{"patch_up", "5.0.1", "5.0.2", true},
                                           VersionCase{"patch_down", "5.0.2", "5.0.1", false},
                                           VersionCase{"shorter_but_newer_minor", "5.0.1", "5.1", true},
                                           VersionCase{"two_digit_patch", "5.0.9", "5.0.10", true},
                                           VersionCase{"two_digit_patch_vs_minor", "5.1.0", "5.0.10", false},
                                           VersionCase{"major_up", "5.9.9", "6", true},
                                           VersionCase{"missing_parts_are_zero", "5.1", "5.1.0", false},
                                           VersionCase{"extra_zero_part_not_newer", "5.1.0", "5.1", false},
                                           VersionCase{"suffix_ignored", "5.0.1", "5.1.0-beta", true},
                                           VersionCase{"prefix_ignored", "5.0.1", "v5.0.2", true},
                                           VersionCase{"leading_zeros", "5.0.9", "5.0.010", true},
                                           VersionCase{"beyond_64_bits", "5.0.99999999999999999999",
                                                       "5.0.100000000000000000000", true},
                                           VersionCase{"beyond_64_bits_older", "5.0.100000000000000000000",
                                                       "5.0.2", false},
                                           VersionCase{"offer_without_digits", "5.0.1", "beta", false},
                                           VersionCase{"empty_offer", "5.0.1", "", false},
                                           VersionCase{"current_without_digits", "dev", "0.0.1", true}),
                         by_name);

TEST(VersionPartsTest, StopsAtTheFirstCharacterOutsideTheNumber) {
  // The leading "v" is skipped, then 5, 1 and 0 are read up to the "-"; the 2 after "beta." is no
  // longer part of the number.
  EXPECT_EQ(version_parts("v5.1.0-beta.2"), (std::vector<std::string>{"5", "1", "0"}));
  // Nothing stands between the two dots, so reading ends there and the 1 is dropped.
  EXPECT_EQ(version_parts("5..1"), (std::vector<std::string>{"5"}));
  // Leading zeros go, but a part made of zeros keeps one, so "00" becomes "0" and not an empty
  // string.
  EXPECT_EQ(version_parts("007.00"), (std::vector<std::string>{"7", "0"}));
  // No digit at all gives nullopt rather than an empty list.
  EXPECT_EQ(version_parts("none"), std::nullopt);
}

// ---- MD5 comparison -------------------------------------------------------------------------

struct DigestCase {
  const char* name;
  std::string expected;
  bool matches;
};

class Md5MatchTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5MatchTest, IgnoresLetterCaseAndSurroundingSpace) {
  // Stands for the digest taken from the archive; the rows vary only the manifest's side.
  const std::string computed = "9e107d9d372bb6826bd81d3542a419d6";
  EXPECT_EQ(md5_matches(GetParam().expected, computed), GetParam().matches);
}

// Space is ignored at the ends only: a blank inside the digest makes it differ. The whole length
// has to agree, so neither a shortened nor a lengthened digest matches, and an empty one does not
// count as "nothing to check".
INSTANTIATE_TEST_SUITE_P(
    Cases, Md5MatchTest,
    ::testing::Values(DigestCase{"same", "9e107d9d372bb6826bd81d3542a419d6", true},
                      DigestCase{"upper_case", "9E107D9D372BB6826BD81D3542A419D6", true},
                      DigestCase{"mixed_case", "9e107D9d372bB6826bd81d3542A419d6", true},
                      DigestCase{"surrounding_space", "  9e107d9d372bb6826bd81d3542a419d6\n", true},
                      DigestCase{"one_digit_differs", "9e107d9d372bb6826bd81d3542a419d7", false},
                      DigestCase{"prefix_only", "9e107d9d372bb6826bd81d3542a419d", false},
                      DigestCase{"longer", "9e107d9d372bb6826bd81d3542a419d60", false},
                      DigestCase{"inner_space", "9e107d9d372bb6826bd8 1d3542a419d6", false},
                      DigestCase{"empty", "", false}),
    by_name);

// ---- is_update_downloaded and build_status --------------------------------------------------

class UpdateOnDiskTest : public ::testing::Test {
 protected:
  fs::path archive() const { return home.config_dir() / "update" / "update.zip"; }
  // The archive with the statement its download keeps beside it.
  void put_archive(const std::string& bytes, const std::string& kept_signature = "c2ln") {
    // The default statement and signature are the ones offer() puts into its UpdateInfo, so
    // archive and offer agree unless a test changes one side. Any earlier archive and statement
    // are overwritten.
    testing::write_file(archive(), bytes);
    testing::write_file(signature_path(archive()), kept_statement_text({"c3Q=", kept_signature}));
  }
  UpdateInfo offer(const std::string& version, bool critical, const std::string& md5) const {
    // The statement pair must stay equal to what put_archive writes, or the tests that expect a
    // downloaded archive would fail.
    return {version, critical, "http://h/u.zip", md5, "c3Q=", "c2ln"};
  }
  testing::TempHome home;
  const std::string bytes = "archive bytes";
};

TEST_F(UpdateOnDiskTest, TheArchiveLivesInTheProgramDirectory) {
  // archive_path() takes no argument, so this also shows that it leads into the temporary home,
  // where the other tests put their archive.
  EXPECT_EQ(archive_path(), archive());
  EXPECT_EQ(payload_dir(), home.config_dir() / "update" / "payload");
}

TEST_F(UpdateOnDiskTest, DownloadedOnlyWhenTheDigestMatches) {
  const auto info = offer("5.0.2", false, md5_hex(bytes));
  // There are three outcomes: an error when the check itself fails, nullopt when there is no
  // usable archive, and the path when it matches. An absent archive is an ordinary nullopt, and
  // value() would throw if it were reported as an error.
  EXPECT_EQ(is_update_downloaded(info).value(), std::nullopt) << "no archive yet";

  put_archive(bytes);
  EXPECT_EQ(is_update_downloaded(info).value(), archive());

  auto upper = info;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and char may be signed.
  for (char& c : upper.md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(is_update_downloaded(upper).value(), archive()) << "digest in upper case";

  // The kept statement still equals the offer's, so only the digest of the bytes can turn this
  // archive down.
  put_archive("a foreign archive");
  EXPECT_EQ(is_update_downloaded(info).value(), std::nullopt);
}

// The same bytes offered under another signature are another offer: the kept archive was
// checked against the old one only.
TEST_F(UpdateOnDiskTest, DownloadedOnlyUnderTheSignatureItWasCheckedWith) {
  auto info = offer("5.0.2", false, md5_hex(bytes));
  // Bytes and digest agree with the offer; the kept signature is the only difference.
  put_archive(bytes, "b3RoZXI=");
  EXPECT_EQ(is_update_downloaded(info).value(), std::nullopt);

  fs::remove(signature_path(archive()));
  EXPECT_EQ(is_update_downloaded(info).value(), std::nullopt) << "an archive kept without a signature";

  // Puts the matching pair back, so that the emptied fields of the offer below are the only reason
  // left for nullopt.
  put_archive(bytes);
  info.statement.clear();
  info.statement_signature.clear();
  EXPECT_EQ(is_update_downloaded(info).value(), std::nullopt) << "an offer without a signature";
}

TEST_F(UpdateOnDiskTest, AnUnreadableArchiveIsAnError) {
  if (::geteuid() == 0) {
    // Root reads any file; a folder in the archive's place cannot be read as one either.
    fs::create_directories(archive());
  } else {
    // The archive exists but cannot be opened. This must be told apart from an absent one, which
    // would be nullopt.
    put_archive(bytes);
    fs::permissions(archive(), fs::perms::none);
  }
  auto result = is_update_downloaded(offer("5.0.2", false, md5_hex(bytes)));
  ASSERT_FALSE(result.has_value());
  // The message has to name the file, so that the user can tell what could not be read.
  EXPECT_NE(result.error().find("update.zip"), std::string::npos) << result.error();

  // The offer is newer than 5.0.1, so build_status has to look at the disk. It passes the error on
  // word for word instead of reporting the update as merely available.
  auto status = build_status("5.0.1", "u", offer("5.0.2", false, md5_hex(bytes)), archive(), UiLanguage::ru);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), result.error());
}

struct StatusCase {
  const char* name;
  const char* offered;  // nullptr: the manifest offers nothing
  bool critical;
  // Puts an archive on disk whose digest and statement fit the row's offer, whatever version the
  // row names.
  bool on_disk;
  const char* state;
  const char* message;
};

class BuildStatusTest : public UpdateOnDiskTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BuildStatusTest, FollowsFromVersionsAndDisk) {
  const StatusCase& c = GetParam();
  if (c.on_disk) put_archive(bytes);
  std::optional<UpdateInfo> info;
  // Without an offered version info stays empty, as after a manifest that offers nothing.
  if (c.offered != nullptr) info = offer(c.offered, c.critical, md5_hex(bytes));

  auto status = build_status("5.0.1", "http://u/beta/current_version_linux", info, archive(), UiLanguage::ru);
  ASSERT_TRUE(status.has_value()) << status.error();
  const Json json = to_json(*status);
  EXPECT_EQ(json["currentVersion"], "5.0.1");
  EXPECT_EQ(json["state"], c.state);
  EXPECT_EQ(json["message"], c.message);
  EXPECT_EQ(json["checkUrl"], "http://u/beta/current_version_linux");
  const std::string state = c.state;
  // update is null even when the manifest did name a version, as in older_offer: an offer that is
  // not newer is not passed on.
  if (state == "upToDate") {
    EXPECT_TRUE(json["update"].is_null());
  } else {
    // Dereferencing info is allowed here because the rows expecting "available" or "downloaded"
    // all name an offered version.
    EXPECT_EQ(json["update"], to_json(*info));
  }
  if (state == "downloaded") {
    // The path is given in this one state only; otherwise the key is still there and holds null.
    EXPECT_EQ(json["downloadedPath"], archive().string());
  } else {
    EXPECT_TRUE(json["downloadedPath"].is_null());
  }
}

// The version decides before the disk: older_offer and critical_older_downloaded have a matching
// archive and still end as upToDate. Only for a newer offer does the archive choose between
// available and downloaded. No offer and an offer that is not newer share the state but differ in
// their message.
INSTANTIATE_TEST_SUITE_P(
    Rows, BuildStatusTest,
    ::testing::Values(
        StatusCase{"no_offer", nullptr, false, false, "upToDate", "Нет доступных обновлений"},
        StatusCase{"same_version", "5.0.1", false, false, "upToDate", "У вас установлена последняя версия"},
        StatusCase{"older_offer", "5.0.0", false, true, "upToDate", "У вас установлена последняя версия"},
        StatusCase{"newer_not_downloaded", "5.0.2", false, false, "available", "Доступно обновление"},
        StatusCase{"newer_shorter_version", "5.1", false, false, "available", "Доступно обновление"},
        StatusCase{"newer_downloaded", "5.0.2", false, true, "downloaded", "Обновление уже загружено"},
        StatusCase{"critical_newer", "5.0.2", true, false, "available", "Доступно обновление"},
        // "critical" never reorders versions: no reinstall, no downgrade.
        StatusCase{"critical_same_version", "5.0.1", true, false, "upToDate",
                   "У вас установлена последняя версия"},
        StatusCase{"critical_older_downloaded", "4.0", true, true, "upToDate",
                   "У вас установлена последняя версия"},
        StatusCase{"critical_without_digits", "latest", true, false, "upToDate",
                   "У вас установлена последняя версия"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateJsonTest, KeysInTheirFixedOrder) {
  UpdateStatus status;
  status.current_version = "5.0.1";
  status.state = UpdateState::downloaded;
  status.update = UpdateInfo{"5.0.2", true, "http://h/u.zip", "abc"};
  status.downloaded_path = "/x/update.zip";
  status.check_url = "http://u";
  status.message = "m";
  // Compared as text, because comparing parsed objects need not notice a changed key order. The
  // two raw strings join into one. The statement fields of this update are empty, and the text
  // holds no key for them.
  EXPECT_EQ(
      to_json(status).dump(),
      R"({"currentVersion":"5.0.1","state":"downloaded","update":{"version":"5.0.2","critical":true,)"
      R"("link":"http://h/u.zip","md5":"abc"},"downloadedPath":"/x/update.zip","checkUrl":"http://u","message":"m"})");
  // The JSON spelling differs from the enumerator's name: up_to_date is written "upToDate".
  EXPECT_EQ(to_json_text(UpdateState::up_to_date), "upToDate");
  EXPECT_EQ(to_json_text(UpdateState::available), "available");
  EXPECT_EQ(to_json_text(UpdateState::error), "error");
}

}  // namespace
}  // namespace ravo::updater
