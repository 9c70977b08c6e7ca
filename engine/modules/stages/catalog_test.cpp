/*
 * Exercises the method catalog on real files: each test writes a lock file or leaves it out, calls
 * load(), and checks the lists, names, availability and error texts that follow. The catalog is
 * shared by the whole process, so the fixture redirects its three folders before a test and resets
 * it afterwards. A lock file has to be written before load() for its methods to be known to
 * research() and parse_methods(). available() needs no new load(), which several checks rely on.
 */
#include "modules/stages/catalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "modules/temp_dir.hpp"

namespace larkvane::stages {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

// A research folder, a methods folder and a models folder in a private
// temporary folder, named to the catalog through its environment variables.
class CatalogTest : public ::testing::Test {
 protected:
  // Creates only the research folder, where write_lock() puts its file. The methods and models
  // folders do not exist until a test makes them, so by default no interpreter or weight is found.
  void SetUp() override {
    research_dir_ = root.path() / "research";
    methods_dir_ = root.path() / "methods";
    models_dir_ = root.path() / "models";
    fs::create_directories(research_dir_);
    setenv("LARKVANE_RESEARCH", research_dir_.c_str(), 1);
    setenv("LARKVANE_METHODS", methods_dir_.c_str(), 1);
    setenv("LARKVANE_MODELS", models_dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LARKVANE_RESEARCH");
    unsetenv("LARKVANE_METHODS");
    unsetenv("LARKVANE_MODELS");
    // With the variables unset, load() falls back to "research" below the folder it is given,
    // which is this same folder. It has to go first, or the test's lock file would be read again.
    fs::remove_all(research_dir_);
    load(root.path());  // leave a catalog without a lock file behind
  }

  // The stream is a temporary, closed at the end of the statement, so the text is fully written
  // before load() reads it.
  void write_lock(const std::string& text) { std::ofstream(research_dir_ / "methods.lock.json") << text; }
  // An empty file is enough, because the catalog checks that the interpreter exists and does not
  // run it.
  void install_python(const std::string& id) {
    fs::create_directories(methods_dir_ / id / "bin");
    std::ofstream(methods_dir_ / id / "bin" / "python") << "";
  }

  TempDir root{"lv-catalog-"};
  fs::path research_dir_, methods_dir_, models_dir_;
};

TEST_F(CatalogTest, WithoutALockFileOnlyTheStandardMethods) {
  // The variable still names this folder, so the lock file is looked for in a place that does not
  // exist; that is no error.
  fs::remove_all(research_dir_);
  load(root.path());
  EXPECT_EQ(available(), (Ids{"glaze", "nightshade", "harmony", "vanish"}));
  EXPECT_TRUE(research("image").empty());
  EXPECT_TRUE(research("audio").empty());
  EXPECT_EQ(name_of("harmony"), "HarmonyCloak-style");
  EXPECT_EQ(name_of("nosuch"), "nosuch");
  try {
    parse_methods("image", "mist");
    // Reached only when nothing was thrown; without it, an accepted method would pass unnoticed.
    ADD_FAILURE() << "mist accepted";
  } catch (const BadMethods& bad) {
    EXPECT_STREQ(bad.what(), "method 'mist' can't be used on image");
  }
}

TEST_F(CatalogTest, EmptyVariablesMeanTheDefaultFolders) {
  setenv("LARKVANE_RESEARCH", "", 1);
  setenv("LARKVANE_METHODS", "", 1);
  setenv("LARKVANE_MODELS", "", 1);
  load(root.path());
  EXPECT_EQ(research_dir(), root.path() / "research");
  EXPECT_EQ(methods_dir(), fs::path("/opt/methods"));
  EXPECT_EQ(models_dir(), fs::path("/models"));
  // Neither the relative path nor the "~" may be expanded or made absolute.
  setenv("LARKVANE_MODELS", "rel/~x", 1);
  load(root.path());
  EXPECT_EQ(models_dir(), fs::path("rel/~x"));
  EXPECT_EQ(venv_python("mist"), methods_dir() / "mist" / "bin" / "python");
}

TEST_F(CatalogTest, ResearchMethodsFollowTheLockFile) {
  // Each entry tests one rule. "mist" leaves out media and name, so it is an image method named by
  // its id, and its weight "/" is an absolute path that exists. "Image" with a capital matches no
  // media type. The "enabled" values 1 and "yes" count as on; 0 and the empty text count as off.
  write_lock(R"({"methods": [
      {"id": "mist", "enabled": true, "weights": ["mist-w", "/"]},
      {"id": "safespeech", "media": "audio", "name": "SafeSpeech", "enabled": 1},
      {"id": "vidx", "media": "video", "enabled": true},
      {"id": "capital", "media": "Image", "enabled": "yes"},
      {"id": "off", "enabled": false},
      {"id": "zero", "enabled": 0},
      {"id": "empty", "enabled": ""}],
    "other": 5})");
  // Interpreters are installed for the disabled methods too, so that "enabled" alone keeps them
  // out of available().
  for (const char* id : {"mist", "safespeech", "vidx", "capital", "off", "zero", "empty"}) install_python(id);
  // A weight may be a folder: only its existence is checked.
  fs::create_directories(models_dir_ / "mist-w");
  load(root.path());

  // The switched-off methods are listed here as well, since load() does not look at "enabled".
  EXPECT_EQ(research("image"), (Ids{"mist", "off", "zero", "empty"}));
  EXPECT_EQ(research("audio"), (Ids{"safespeech"}));
  EXPECT_TRUE(research("video").empty());
  EXPECT_EQ(name_of("safespeech"), "SafeSpeech");
  EXPECT_EQ(name_of("mist"), "mist");
  // "vidx" and "capital" are offered although they are in no research list, because available()
  // does not filter by media.
  EXPECT_EQ(available(), (Ids{"glaze", "nightshade", "harmony", "vanish", "mist", "safespeech", "vidx", "capital"}));
  EXPECT_EQ(parse_methods("image", "mist,glaze"), (Ids{"glaze", "mist"}));
  EXPECT_EQ(parse_methods("audio", "safespeech,harmony"), (Ids{"harmony", "safespeech"}));

  // Weights and interpreters are looked at afresh on every call.
  fs::remove_all(models_dir_ / "mist-w");
  fs::remove(methods_dir_ / "capital" / "bin" / "python");
  // The link itself exists but its target does not, so "capital" must drop out of the offer.
  fs::create_symlink(methods_dir_ / "gone", methods_dir_ / "capital" / "bin" / "python");
  EXPECT_EQ(available(), (Ids{"glaze", "nightshade", "harmony", "vanish", "safespeech", "vidx"}));
  // "mist" is still accepted after its weights are gone: parse_methods() goes by the loaded lists,
  // not by what is on disk.
  EXPECT_EQ(parse_methods("image", "glaze,mist"), (Ids{"glaze", "mist"}));
}

TEST_F(CatalogTest, ParseMethodsMessages) {
  write_lock(R"({"methods": [{"id": "safespeech", "media": "audio"}, {"id": "mist"}]})");
  load(root.path());
  // Some rows break two rules at once and so fix the order of the checks: "glaze,glaze,harmony"
  // must complain of the repeat before the unknown method. Names are compared exactly, so a
  // leading space or a capital letter makes a method unknown.
  const struct {
    const char* media;
    const char* csv;
    const char* text;
  } refused[] = {
      {"image", "", "--methods must be a non-empty comma-separated list"},
      {"image", "glaze,", "--methods must be a non-empty comma-separated list"},
      {"image", ",glaze", "--methods must be a non-empty comma-separated list"},
      {"image", "glaze,,nightshade", "--methods must be a non-empty comma-separated list"},
      {"audio", "harmony,harmony", "--methods must not repeat a method"},
      {"image", "glaze,glaze,harmony", "--methods must not repeat a method"},
      {"image", "harmony", "method 'harmony' can't be used on image"},
      {"image", " glaze", "method ' glaze' can't be used on image"},
      {"image", "Glaze", "method 'Glaze' can't be used on image"},
      {"image", "vanish", "method 'vanish' can't be used on image"},
      {"image", "safespeech", "method 'safespeech' can't be used on image"},
      {"video", "mist", "method 'mist' can't be used on video"},
      {"video", "harmony", "video needs glaze, nightshade or vanish"},
  };
  for (const auto& c : refused) {
    try {
      parse_methods(c.media, c.csv);
      ADD_FAILURE() << c.media << " '" << c.csv << "' accepted";
    } catch (const BadMethods& bad) {
      EXPECT_STREQ(bad.what(), c.text) << c.media << " '" << c.csv << "'";
    }
  }
  EXPECT_EQ(parse_methods("image", "nightshade,glaze"), (Ids{"glaze", "nightshade"}));
  // Harmony is accepted for video once a method for the picture or text removal goes with it, and
  // stage order puts it before vanish.
  EXPECT_EQ(parse_methods("video", "vanish,harmony"), (Ids{"harmony", "vanish"}));
  EXPECT_EQ(parse_methods("video", "harmony,nightshade,vanish,glaze"), (Ids{"glaze", "nightshade", "harmony", "vanish"}));
}

TEST_F(CatalogTest, RefusesALockFileThatCannotBeBuilt) {
  // The rows go from the outside in: the document as a whole, then the type of "methods", then
  // single entries with a missing or wrong id or media. The empty text stands for a lock file of
  // zero bytes, which is refused, unlike a lock file that is absent.
  for (const char* text : {
           "[]",
           "{",
           "",
           "\"text\"",
           R"({"methods": 5})",
           R"({"methods": "abc"})",
           R"({"methods": {"id": "x"}})",
           R"({"methods": ["mist"]})",
           R"({"methods": [{"name": "no id"}]})",
           R"({"methods": [{"id": ["x"]}]})",
           R"({"methods": [{"id": {"a": 1}}]})",
           R"({"methods": [{"id": "x", "media": ["image"]}]})",
           R"({"methods": [{"id": "x", "media": {}}]})",
           // ids name folders: anything but a plain name is refused
           R"({"methods": [{"id": "../../bin"}]})",
           R"({"methods": [{"id": "/abs"}]})",
           R"({"methods": [{"id": "a b"}]})",
           R"({"methods": [{"id": ""}]})",
           R"({"methods": [{"id": ".."}]})",
           R"({"methods": [{"id": 7}]})",
       }) {
    write_lock(text);
    EXPECT_THROW(load(root.path()), CatalogError) << "lock file: " << text;
  }
}

TEST_F(CatalogTest, EmptyMethodValuesMeanNoEntries) {
  // These are the empty forms that count as no methods; compare "abc" and a filled object, which
  // the test above expects to be refused.
  for (const char* text : {"{}", R"({"methods": {}})", R"({"methods": ""})", R"({"methods": []})",
                           R"({"methods": null})"}) {
    write_lock(text);
    EXPECT_NO_THROW(load(root.path())) << text;
    EXPECT_TRUE(research("image").empty()) << text;
  }
}

TEST_F(CatalogTest, BadWeightsFailOnlyAvailable) {
  for (const char* weights : {"5", "null", "[1]", "[\"a\", null]"}) {
    // The method is switched off on purpose: available() must report the malformed weights all the
    // same.
    write_lock(std::string(R"({"methods": [{"id": "mist", "enabled": false, "weights": )") + weights + "}]}");
    // load() does not read "weights", so the method is still listed and the fault shows up only
    // when availability is asked for.
    ASSERT_NO_THROW(load(root.path())) << weights;
    EXPECT_EQ(research("image"), (Ids{"mist"})) << weights;
    EXPECT_THROW(available(), CatalogError) << weights;
  }
}

}  // namespace
}  // namespace larkvane::stages
