// Network reachability read from a made-up sysfs tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/platform/platform.h"

namespace fs = std::filesystem;

namespace {

struct Link {
  std::string name, operstate, carrier;  // empty carrier: no file
};

TEST(NetworkReachable, OnlyALinkOtherThanLoopbackThatIsUpCounts) {
  struct Case {
    const char* what;
    std::vector<Link> links;
    bool reachable;
  } cases[] = {
      {"nothing but loopback", {{"lo", "unknown", "1"}}, false},
      {"loopback up", {{"lo", "up", "1"}}, false},
      {"a link down", {{"lo", "unknown", "1"}, {"eth0", "down", "0"}}, false},
      {"a link up", {{"lo", "unknown", "1"}, {"eth0", "up", "1"}}, true},
      {"a tunnel carrying", {{"tun0", "unknown", "1"}}, true},
      {"a tunnel without carrier", {{"tun0", "unknown", "0"}}, false},
      {"a tunnel without a carrier file", {{"tun0", "unknown", ""}}, false},
      {"one of several up", {{"eth0", "down", "0"}, {"wlan0", "up", "1"}}, true},
  };
  const fs::path root = fs::temp_directory_path() / ("tiptoe-net-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    // Clears the links of the case before. Without this, the wlan0 or eth0 of an earlier case
    // would still be up and make a later unreachable case, such as the tunnel without carrier,
    // report true.
    fs::remove_all(root);
    for (const Link& l : c.links) {
      fs::create_directories(root / l.name);
      // The unnamed stream closes at the end of the statement, so the text is on disk before
      // NetworkReachable reads it.
      std::ofstream(root / l.name / "operstate") << l.operstate << "\n";
      if (!l.carrier.empty()) std::ofstream(root / l.name / "carrier") << l.carrier << "\n";
    }
    EXPECT_EQ(engine::NetworkReachable(root), c.reachable) << c.what;
  }
  // Removing the tree serves as cleanup and as the last input: a root that does not exist must
  // give false, not an exception.
  fs::remove_all(root);
  EXPECT_FALSE(engine::NetworkReachable(root)) << "a missing directory";
}

}  // namespace
