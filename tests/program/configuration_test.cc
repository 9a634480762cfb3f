// The program refuses a bad configuration with the reader's message and code,
// before it creates any temporary folder or starts a browser.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/crypto.h"
#include "tests/support/encrypted_file.h"
#include "tests/support/process.h"

namespace {

using vtrx_test::EncryptUnder;
using vtrx_test::TempDir;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

TEST(ProgramConfiguration, RefusedRunsExitWithTheMessageAndLeaveNoFolder) {
  TempDir files;
  vtrx_test::WriteFile(files.File("array.json"), "[1]");
  vtrx_test::WriteFile(files.File("deep.json"), R"({"url": "https://example.com/", "x": )" +
                                                    std::string(100000, '[') + std::string(100000, ']') + "}");
  vtrx_test::WriteFile(files.File("landscape.json"), R"({"url": "https://example.com/", "landscape": true,
                                                        "outputFormat": "png"})");
  vtrx_test::WriteFile(files.File("post.json"), R"({"url": "https://example.com/", "enableJavascript": false,
                                                   "httpPostFields": {"a": "1"}})");
  vtrx_test::WriteFile(files.File("post-file.json"), R"({"httpPostFields": {"a": "1"}})");
  vtrx_test::WriteFile(files.File("short.bin"), std::string(31, 'x'));
  vtrx_test::WriteFile(files.File("tiny-paper.json"), R"({"url": "https://example.com/", "paperWidth": 1e-300})");
  const std::string self = R"({"url": "https://example.com/", "output": ")" + files.File("self.json") + R"("})";
  vtrx_test::WriteFile(files.File("self.json"), self);
  const std::string landscape = vtrx_test::ReadFile(files.File("landscape.json"));
  const std::vector<uint8_t> own_key(32, 0xA7);
  vtrx_test::WriteFile(files.File("own-key.bin"),
                       EncryptUnder(own_key, R"({"url": "https://example.com/", "viewportWidth": 0})"));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {{"--config=" + files.File("missing.json")}, {}, "[main] Cannot open config file: " + files.File("missing.json")},
      {{files.File("array.json")}, {}, "[main] Config file is not a valid JSON object: " + files.File("array.json")},
      {{files.File("deep.json")}, {},
       "[main] Config file is not a valid JSON object: " + files.File("deep.json") +
           " (JSON nested deeper than 200 levels)"},
      {{"--config=" + files.File("landscape.json")}, {},
       "[main] landscape is not supported with output-format=png. Use PDF output, or rotate the resulting image "
       "externally."},
      // POST fields go out through a form of the page, to an http(s) target.
      {{"--config=" + files.File("post.json")}, {}, "[main] httpPostFields requires enableJavascript to be true."},
      {{"--config=" + files.File("post-file.json"), "/tmp/page.html"}, {},
       "[main] httpPostFields requires an http or https URL."},
      {{"--dd=" + files.path(), "--is=short.bin", "--of=out.pdf"}, {},
       "[main] Failed to decrypt config: Encrypted data has invalid length"},
      {{"--disable-localhost", "http://127.0.0.1:9/"}, {}, "[main] Conversion of localhost URLs is disabled."},
      // Sizes that Chromium would end its browser process on, print at another size or not show.
      {{"https://example.com/", "--paper-height=1e-10"}, {},
       "[main] paperHeight must be from 1 to 25165824 pt; got 1e-10."},
      {{"--config=" + files.File("tiny-paper.json")}, {},
       "[main] paperWidth must be from 1 to 25165824 pt; got 1e-300."},
      {{"https://example.com/", "--paper-height=0.5"}, {}, "[main] paperHeight must be from 1 to 25165824 pt; got 0.5."},
      {{"https://example.com/", "--paper-width=1e308"}, {},
       "[main] paperWidth must be from 1 to 25165824 pt; got 1e+308."},
      {{"https://example.com/", "--viewport-width=1000000000"}, {},
       "[main] viewportWidth must be from 1 to 8000000 px; got 1000000000."},
      {{"https://example.com/", "--output-format=png", "--scale=100000"}, {},
       "[main] viewportWidth at scale makes the PNG at least 1024000000 pixels; it must be at most 500000000."},
      {{"https://example.com/", files.File("no/such/dir/out.pdf")}, {},
       "[main] Output directory does not exist: " + files.File("no/such/dir")},
      // No output takes the configuration's place (the file is checked below).
      {{"--config=" + files.File("self.json")}, {}, "[main] Output path is the config file: " + files.File("self.json")},
      {{"--config=" + files.File("landscape.json"), "--lf=" + files.File("landscape.json")}, {},
       "[main] Log file is the config file: " + files.File("landscape.json")},
      // A deployment's own key decrypts the file (the viewport check shows it was read) ...
      {{"--dd=" + files.path(), "--is=own-key.bin", "--of=out.pdf"}, {"VANTORIX_CONFIG_KEY=" + Hex(own_key)},
       "[main] Viewport dimensions must be positive."},
      // ... and a malformed key setting is refused, not replaced by the built-in key.
      {{"--dd=" + files.path(), "--is=own-key.bin", "--of=out.pdf"}, {"VANTORIX_CONFIG_KEY=A7A7"},
       "[main] Failed to decrypt config: VANTORIX_CONFIG_KEY must be 64 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir tmp;
    std::vector<std::string> env = c.env;
    env.push_back("TMPDIR=" + tmp.path());
    const auto r = vtrx_test::RunProgram(c.args, env, 30000);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("] ERROR: " + c.message + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "no temporary folder";
    EXPECT_FALSE(vtrx_test::FileExists(files.File("out.pdf")));
    EXPECT_EQ(vtrx_test::ReadFile(files.File("self.json")), self);
    EXPECT_EQ(vtrx_test::ReadFile(files.File("landscape.json")), landscape);
  }
}

// A file that never ends is read up to the limit, then refused; nothing ends the program
// but its own message.
TEST(ProgramConfiguration, AnEndlessConfigurationIsRefusedAtTheLimit) {
  TempDir tmp;
  // Filling 256 MiB of memory takes a while on a busy machine.
  const auto r = vtrx_test::RunProgram({"--config=/dev/zero", "https://example.com/"}, {"TMPDIR=" + tmp.path()}, 110000);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("] ERROR: [main] Config file is larger than 256 MiB: /dev/zero\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
