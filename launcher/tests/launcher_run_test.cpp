// The launcher programs started for real: what the VM received, the messages and exit codes.
#include <string>
#include <vector>

#include "failure_loop.h"
#include "launcher_fixture.h"

namespace {

// The three jars below \Program Files\VORK\vork, joined by semicolons into one class path.
const std::string CLASS_PATH =
    "\\Program Files\\VORK\\vork\\startup.jar;\\Program Files\\VORK\\vork\\startup2.jar;"
    "\\Program Files\\VORK\\vork\\eswt-converged.jar";
// The part of every default command line after the JCL and heap options. The quotes keep the
// blanks in Program Files inside single arguments.
const std::string TAIL = "\"-Djava.library.path=\\Program Files\\VORK\\vork\" -cp \"" + CLASS_PATH +
                         "\" com.q7vk.mobile.launcher.Main -application org.eclipse.ercp.eworkbench.eWorkbench -sp 8";

// Each case runs for the desktop build and for both handheld builds.
class LauncherBuilds : public LauncherTest, public ::testing::WithParamInterface<const char*> {};

// With no options only -jcl:foun11 comes before TAIL, and the program is k5w.exe. vmArguments
// shows how the VM splits the quoted line.
TEST_P(LauncherBuilds, StartsTheWindowedVmWithTheDefaultCommandLine) {
  auto result = launch(GetParam(), {installDir});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(vmCommandLine(), "-jcl:foun11 " + TAIL);
  std::vector<std::string> expected = {
      path(installDir + "\\K5\\bin\\k5w.exe"),
      "-jcl:foun11",
      "-Djava.library.path=\\Program Files\\VORK\\vork",
      "-cp",
      CLASS_PATH,
      "com.q7vk.mobile.launcher.Main",
      "-application",
      "org.eclipse.ercp.eworkbench.eWorkbench",
      "-sp",
      "8"};
  EXPECT_EQ(vmArguments(), expected);
}

// The dS options switch to k5.exe, which becomes the quoted first token. Standard output echoes
// the exe and param lines.
TEST_P(LauncherBuilds, PutsTheExecutableInTheCommandLineWithS) {
  auto result = launch(GetParam(), {installDir, "dS"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // No application name: the program is the quoted first token of the command line.
  std::string exe = installDir + "\\K5\\bin\\k5.exe";
  EXPECT_EQ(vmCommandLine(), "\"" + exe + "\" -jcl:foun11 " + TAIL);
  ASSERT_FALSE(vmArguments().empty());
  EXPECT_EQ(vmArguments()[0], path(exe));
  EXPECT_EQ(vmArguments()[1], "-jcl:foun11");
  EXPECT_EQ(result.out, "exe: " + exe + "\nparam: \"" + exe + "\" -jcl:foun11 " + TAIL + "\n");
}

TEST_P(LauncherBuilds, AppendsAdditionalParametersAsReceived) {
  // x64 puts -Xmx64m before TAIL. The extra arguments follow TAIL, joined by blanks and not
  // quoted.
  auto result = launch(GetParam(), {installDir, "x64", "-Dfoo=a b", "last"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(vmCommandLine(), "-jcl:foun11 -Xmx64m " + TAIL + " -Dfoo=a b last");
  auto args = vmArguments();
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[args.size() - 3], "-Dfoo=a");  // no quoting: the blank splits it for the VM
  EXPECT_EQ(args.back(), "last");
}

// With f, only the first line of param.ini, stripped of its CR LF, becomes the whole command line.
// The other option letters and the extra argument are ignored, and the program is still k5w.exe.
TEST_P(LauncherBuilds, TakesTheCommandLineFromTheParameterFile) {
  writeFile(installDir + "\\vork\\param.ini", "-Xanalyze:tcp -cp x Main\r\nignored\n");
  auto result = launch(GetParam(), {installDir, "fhcgrx64p3", "extra"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(vmCommandLine(), "-Xanalyze:tcp -cp x Main");
  EXPECT_EQ(vmArguments()[0], path(installDir + "\\K5\\bin\\k5w.exe"));
}

// A missing parameter file prints its path and ends with code 0 without starting the VM.
TEST_P(LauncherBuilds, EndsAfterAMissingParameterFile) {
  auto result = launch(GetParam(), {installDir, "f"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "Error: Can't open file:\n" + installDir + "\\vork\\param.ini\n");
  EXPECT_FALSE(vmRan());
}

// Error 2 is the Windows code for a file that was not found, reported by the failed process start.
TEST_P(LauncherBuilds, ReportsAVmThatCannotBeStarted) {
  std::filesystem::remove(path(installDir + "\\K5\\bin\\k5w.exe"));
  auto result = launch(GetParam(), {installDir});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "Error: Errorcode: 2\n");
}

TEST_P(LauncherBuilds, PrintsTheUsageWithoutAnInstallationDirectory) {
  auto result = launch(GetParam(), {});
  EXPECT_EQ(result.exitCode, 0);
  std::string self = vorktest::buildDir() + "/bin/" + GetParam();
  EXPECT_EQ(result.out, "Wrong parameter count\n\nUsage:\n" + self + " <path-to-installation> <options> <additional parameter> ...");
  EXPECT_FALSE(vmRan());
}

// A backslash plus 240 characters is refused before any start. With one character fewer, the path
// passes the check and fails only because no VM exists there.
TEST_P(LauncherBuilds, RefusesAnInstallationDirectoryTooLongForTheExecutablePath) {
  std::string longDir = "\\" + std::string(240, 'd');
  auto result = launch(GetParam(), {longDir});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "Error: Installation directory too long:\n" + longDir + "\n");
  EXPECT_FALSE(vmRan());
  // One character less fits (and fails only because there is no VM there).
  result = launch(GetParam(), {"\\" + std::string(239, 'd')});
  EXPECT_EQ(result.err, "Error: Errorcode: 2\n");
}

// The launcher ends with 0 no matter what the VM's own exit code was.
TEST_P(LauncherBuilds, DoesNotReportTheVmExitCode) {
  auto result = launch(GetParam(), {installDir, "s"});
  EXPECT_TRUE(vmRan());
  EXPECT_EQ(result.exitCode, 0);  // the fake VM ends with 7
}

// The parameter file failing to open: each build says so as for a missing file and starts no VM.
TEST_P(LauncherBuilds, FailingFileCallsEndInTheDocumentedMessage) {
  writeFile(installDir + "\\vork\\param.ini", "-cp x Main\r\n");
  // Runs the launch repeatedly while file failures are armed at successive points. Each run must
  // either start the VM with the file's line or print the can't-open message.
  auto result = vorktest::runProgramFailureLoop({VORK_FAULT_FILE}, [&](const std::string& faults) {
    // Clears vm-run first so that vmRan reflects only this run.
    std::filesystem::remove_all(path("vm-run"));
    auto run = launch(GetParam(), {installDir, "f"}, {faults});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    bool started = vmRan();
    if (started) {
      EXPECT_EQ(vmCommandLine(), "-cp x Main");
    } else {
      EXPECT_NE(run.err.find("Error: Can't open file:\n" + installDir + "\\vork\\param.ini\n"), std::string::npos)
          << run.err;
    }
    return vorktest::ProgramRun{started, run.err};
  });
  // The loop must run to its end and cause at least one failure.
  EXPECT_TRUE(result.completed);
  EXPECT_GT(result.failedRuns, 0u);
}

INSTANTIATE_TEST_SUITE_P(All, LauncherBuilds,
                         ::testing::Values("Q7Launcher_win32", "ce5/Q7Launcher", "wm6/Q7Launcher"),
                         [](const auto& info) {
                           // Names the cases by the part before the first slash: the desktop build
                           // becomes desktop, and the handheld builds take their first three
                           // letters, ce5 and wm6.
                           std::string name = info.param;
                           return name.substr(0, name.find('/')) == "Q7Launcher_win32" ? std::string("desktop")
                                                                                     : name.substr(0, 3);
                         });

// With FailInit set, framework initialisation fails. Each build then prints its own message and
// exits with 1, and no VM starts.
TEST_F(LauncherTest, FrameworkFailureEndsWithCodeOneAndTheBuildsMessage) {
  writeRegistry("[HKEY_LOCAL_MACHINE\\Substitute\\Framework]\n\"FailInit\"=dword:00000001\n");
  writeFile("\\vork\\database_saved\\db", "data");
  auto desktop = launch("Q7Launcher_win32", {installDir});
  EXPECT_EQ(desktop.exitCode, 1);
  EXPECT_EQ(desktop.out, "Serious mistake by the MFC initialization\n");
  auto handheld = launch("ce5/Q7Launcher", {installDir});
  EXPECT_EQ(handheld.exitCode, 1);
  EXPECT_EQ(handheld.out, "Schwerwiegender Fehler bei der MFC-Initialisierung\n");
  EXPECT_FALSE(vmRan());
  // The handheld build has restored the database before the framework failed.
  EXPECT_EQ(readFile("\\vork\\database\\db"), "data");
}

// A host path with forward slashes is used as given. Both the VM path and java.library.path are
// built from it, and the library path still gets a backslash before vork.
TEST_F(LauncherTest, HostInstallationDirectoriesAreHostPaths) {
  std::string host = root + "/host-install";
  std::filesystem::create_directories(host + "/K5/bin");
  // The fake VM is linked in as k5w.exe so that the start succeeds.
  std::filesystem::create_symlink(vorktest::buildDir() + "/tests/fake_vm", host + "/K5/bin/k5w.exe");
  auto result = launch("Q7Launcher_win32", {host});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(vmArguments()[0], host + "/K5/bin/k5w.exe");
  EXPECT_EQ(vmArguments()[2], "-Djava.library.path=" + host + "\\vork");
}

}  // namespace
