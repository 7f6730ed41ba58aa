// Web addresses handed to the desktop's opener. The address goes to the opener as one argument
// of its own: no shell ever parses it, so quotes, semicolons or "$(...)" in it stay text.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/base.h"
#include "engine/platform/platform.h"

namespace engine {

namespace {

constexpr size_t kMaxUrlLength = 4096;
constexpr const char* kOpener = "xdg-open";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Why the address is refused; empty when it is a web address the opener may have.
std::string Refusal(std::string_view url) {
  if (url.empty()) return "empty";
  if (url.size() > kMaxUrlLength) return "longer than " + std::to_string(kMaxUrlLength) + " bytes";
  size_t rest = 0;
  if (StartsWithNoCase(url, "https://")) {
    rest = 8;
  } else if (StartsWithNoCase(url, "http://")) {
    rest = 7;
  } else {
    return "not an http:// or https:// address";
  }
  if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#')
    return "no host";
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return "a space or control character in it";
  }
  return {};
}

// Shown in the log: the address as far as it is printable.
std::string Printable(std::string_view url) {
  std::string out;
  for (const char c : url.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (url.size() > 200) out += "...";
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> UrlOpenerCommand(std::string_view url) {
  if (std::string why = Refusal(url); !why.empty()) {
    Log("PLATFORM: refusing to open \"" + Printable(url) + "\": " + why);
    return std::nullopt;
  }
  return std::vector<std::string>{kOpener, std::string(url)};
}

bool OpenUrl(std::string_view url) {
  const std::optional<std::vector<std::string>> command = UrlOpenerCommand(url);
  if (!command) return false;
  const Platform* platform = Platform::Current();
  if (!platform || platform->isHeadless()) {
    Log("PLATFORM: would open " + std::string(url) + " (headless: nothing started)");
    return true;
  }
  // Everything the child needs is made before the fork: after it only exec and _exit run.
  std::vector<std::string> args = *command;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    Log(std::string("PLATFORM: cannot start the URL opener: ") + std::strerror(errno));
    return false;
  }
  if (child == 0) {
    // The opener runs in a grandchild, adopted by init: the game never waits for it and leaves
    // no zombie behind.
    setsid();
    const pid_t opener = fork();
    if (opener == 0) {
      execvp(argv[0], argv.data());
      _exit(127);
    }
    _exit(opener < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Log("PLATFORM: cannot start the URL opener for " + std::string(url));
    return false;
  }
  Log("PLATFORM: opening " + std::string(url));
  return true;
}

}  // namespace engine
