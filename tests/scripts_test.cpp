// The shell scripts a user runs first: the demonstration, and the package
// step that every script starts with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_directory.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

namespace fs = std::filesystem;

using test_support::Outcome;
using test_support::quoted;
using test_support::text_of;
using test_support::write_text;

const std::string kScripts = RANKPIC_SCRIPTS_DIR;

// ensure-packages on a machine made of stand-in commands: a PATH that holds
// only what a case puts there, with apt-get, sudo and dpkg-query that note
// their calls in a log instead of doing anything.
class EnsurePackages : public test_support::ScratchDirectory {
 protected:
  void stand_in(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / "bin" / name;
    fs::create_directories(path.parent_path());
    write_text(path, "#!/bin/bash\n" + body + "\n");
    // Mode 0755 makes the script executable, so the shell can find and run it through PATH.
    fs::permissions(path, fs::perms(0755));
  }

  Outcome ensure(const std::string& packages) {
    stand_in("apt-get", "echo \"apt-get $*\" >>" + quoted((dir_ / "log").string()));
    stand_in("sudo", "\"$@\"");
    stand_in("dpkg-query", "echo \"dpkg-query $*\" >>" + quoted((dir_ / "log").string()) +
                               "\ncase \" $* \" in *\" libfoo-dev \"*) printf 'install ok installed';; esac");
    return shell("unset CXX; PATH=" + quoted((dir_ / "bin").string()) + " /bin/bash " +
                 quoted(kScripts + "/ensure-packages") + " " + packages);
  }
};

TEST_F(EnsurePackages, InstallsFromDebianOnlyWhatIsMissing) {
  struct Case {
    std::string name;
    std::vector<std::string> commands;  // present, succeeding
    std::string compiler;               // the stand-in c++'s body, which sees the header check on its input
    std::string pkg_config;             // the stand-in pkg-config's body
    std::string packages, log;
  };
  // This compiler body drains its input and succeeds, so every header check passes.
  const std::string every_header = "while read -r _; do :; done; exit 0";
  const std::string no_module = "exit 1";
  const std::string needed = "cmake ninja-build g++ libgtest-dev python3 libpng-dev pkg-config";
  // In the third case the compiler succeeds only when its first input line mentions gtest, so the
  // libpng-dev check fails; ninja is absent, so ninja-build and libpng-dev are expected in a
  // single install after one update.
  const Case cases[] = {
      {"everything there, with no dpkg at all", {"cmake", "ninja", "python3"}, every_header, "exit 0", needed, ""},
      {"libraries found by their headers where pkg-config knows nothing",
       {"cmake", "ninja", "python3"},
       every_header,
       no_module,
       needed,
       ""},
      {"a missing command and a missing library",
       {"cmake", "python3"},
       "read -r line; case $line in *gtest*) exit 0;; esac; exit 1",
       no_module,
       needed,
       "apt-get update -qq\napt-get install -y -qq ninja-build libpng-dev\n"},
      {"cross compilers and qemu by their commands, qemu-user's or qemu-user-static's",
       {"aarch64-linux-gnu-g++", "x86_64-w64-mingw32-g++-posix", "qemu-aarch64-static", "qemu-s390x"},
       every_header,
       no_module,
       "g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-mingw-w64-x86-64-posix qemu-user",
       "apt-get update -qq\napt-get install -y -qq g++-s390x-linux-gnu\n"},
      {"qemu for one processor only is not qemu-user",
       {"qemu-aarch64"},
       every_header,
       no_module,
       "qemu-user",
       "apt-get update -qq\napt-get install -y -qq qemu-user\n"},
      {"packages without a check of their own go by dpkg",
       {},
       every_header,
       no_module,
       "libfoo-dev libbar-dev",
       "dpkg-query -W -f=${Status} libfoo-dev\ndpkg-query -W -f=${Status} libbar-dev\n"
       "apt-get update -qq\napt-get install -y -qq libbar-dev\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "bin");
    fs::remove(dir_ / "log");
    for (const std::string& command : c.commands) stand_in(command, "exit 0");
    stand_in("c++", c.compiler);
    stand_in("pkg-config", c.pkg_config);
    const Outcome r = ensure(c.packages);
    // The script must succeed whether or not it installs anything.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(text_of(dir_ / "log"), c.log);
  }
}

class Demo : public test_support::ScratchDirectory {
 protected:
  // The demonstration on the programs of this build, run from the scratch directory.
  Outcome demo(const std::string& arguments) {
    // The programs' directory is taken as the parent of RANKPIC_PROGRAM and passed to the script
    // in RANKPIC_BUILD.
    const std::string build = fs::path(RANKPIC_PROGRAM).parent_path().string();
    return shell("RANKPIC_BUILD=" + quoted(build) + " " + quoted(kScripts + "/demo") + " " + arguments);
  }
};

TEST_F(Demo, TakesThePictureFromTheCallersDirectory) {
  // The copy sits in the scratch directory under a new name and is passed by a relative name, so
  // the script has to resolve it against the caller's directory.
  fs::copy_file(test_support::pictures_dir() + "/astronaut.ppm", dir_ / "flip.ppm");
  const Outcome r = demo("flip.ppm");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // rfind(..., 0) == 0 means "starts with". The script reports an absolute path, and canonical
  // also resolves links in the temporary directory's path; 768015 is 640 × 400 × 3 = 768000 pixel
  // bytes plus 15 of header.
  EXPECT_EQ(r.out.rfind("picture     " + fs::canonical(dir_ / "flip.ppm").string() + ": 768015 bytes\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\nexpanded    b: 768015 bytes (P6 640 400 255 )\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nquality     PSNR: "), std::string::npos) << r.out;
}

TEST_F(Demo, AnswersHelpAndWrongArgumentsBeforeBuildingAnything) {
  struct Case {
    std::string arguments;
    int exit_code;
    std::string out, err_start;
  };
  const Case cases[] = {
      {"--help", 0, "Usage: scripts/demo [PICTURE.ppm]\n", ""},
      {"-h", 0, "Usage: scripts/demo [PICTURE.ppm]\n", ""},
      {"missing.ppm", 1, "", "demo: missing.ppm: no readable picture there\n"},
      {"one.ppm two.ppm", 2, "", "Usage: scripts/demo [PICTURE.ppm]\n"},
  };
  // Every case must end before anything is built, as the comment below relies on.
  for (const Case& c : cases) {
    // No build directory to take the programs from: a run that got as far as
    // building would fail.
    const Outcome r = shell("RANKPIC_BUILD=/nonexistent " + quoted(kScripts + "/demo") + " " + c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arguments;
    // An empty expected output is a prefix of any output, so the help-less cases don't constrain
    // stdout.
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.arguments << ": " << r.out;
    if (c.err_start.empty()) {
      EXPECT_EQ(r.err, "") << c.arguments;
    } else {
      EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.arguments << ": " << r.err;
    }
  }
  // An empty directory shows that none of these runs left a file in the caller's directory; shell
  // already removes its own capture files.
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace rankpic
