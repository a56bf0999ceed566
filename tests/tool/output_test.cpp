// SPDX-License-Identifier: Apache-2.0
//
// Where the tool's outputs go and what it prints: special files as targets, standard input and
// output, file names that are not UTF-8 in the report, signals during writing, the order of the
// lines of a parallel batch, the progress bar, and checks made before any work.
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <regex>
#include <thread>

#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::Compression;
using qimgtool::Image;

// On the default 32 x 8 page every pixel has its own value: x * 8 + y runs from 0 to 31 * 8 + 7 =
// 255, so the mask changes nothing. The tests sample (3, 2), which gives 3 * 8 + 2 = 26; a new
// formula means new expected values there.
Image gray_ramp(int w = 32, int h = 8) {
    return make_image(w, h, 8, ORDER_GRAY, [](int x, int y, int) { return (x * 8 + y) & 0xFF; });
}

// Runs qimg with its standard input read from `input` (a file in the scratch directory).
Outcome qimg_with_input(const std::vector<std::string>& args, const fs::path& input, const Scratch& scratch) {
    // finish_program gets no paths, just the pid and the directory, so the outcome's out and err
    // depend on these two names staying in step with it.
    const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child carries out the actions in the order they were added. The files above are
    // therefore opened before the change of directory, while the program itself and the relative
    // names in args are looked up from the scratch directory.
    posix_spawn_file_actions_addchdir_np(&actions, scratch.path().c_str());
    std::vector<char*> argv{const_cast<char*>(QIMG_TOOL_EXE)};
    // The argv entries point into the strings of args without copying them, so args must stay
    // unchanged until posix_spawn has returned.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno. EXPECT is used because
    // the ASSERT macros need a function that returns void.
    EXPECT_EQ(posix_spawn(&pid, QIMG_TOOL_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return finish_program(pid, scratch);
}

// True when no name listed for dir contains ".qimg-", the mark by which these tests recognise the
// tool's temporary files. The signal test also uses the negated answer, to learn that writing has
// begun.
bool no_temporary_files(const Scratch& scratch, const fs::path& dir) {
    for (const auto& name : scratch.entries(dir))
        if (name.find(".qimg-") != std::string::npos) return false;
    return true;
}

TEST(QimgOutput, ASymlinkIsWrittenThroughAndStaysALink) {
    Scratch scratch;
    write_or_fail(scratch / "in.tif", gray_ramp());
    fs::create_directory(scratch / "real");
    // The old content is no image, so the later sample of 26 can be read back only if the
    // conversion really replaced it through the link.
    spit(scratch / "real/target.tif", "old");
    // A relative link target is resolved from the directory that holds the link, not from the
    // current one.
    fs::create_symlink("real/target.tif", scratch / "link.tif");
    // A link whose target does not exist yet: the target is made, the link kept.
    fs::create_symlink("real/new.tif", scratch / "dangling.tif");
    for (const char* output : {"link.tif", "dangling.tif"}) {
        Outcome run = qimg({"convert", "in.tif", "-o", output, "-q"}, scratch);
        ASSERT_EQ(run.exitCode, 0) << output << run.err;
        // is_symlink looks at the name itself and does not follow it. Renaming a finished
        // temporary file onto the link's name would turn the link into a regular file and fail
        // here.
        EXPECT_TRUE(fs::is_symlink(scratch / output)) << output;
    }
    EXPECT_EQ(sample(read_back(scratch / "real/target.tif"), 3, 2), 26u);
    EXPECT_EQ(sample(read_back(scratch / "real/new.tif"), 3, 2), 26u);
    EXPECT_TRUE(no_temporary_files(scratch, scratch.path()));
    // Both directories are checked because a temporary file could be left beside the link or
    // beside the file it points to.
    EXPECT_TRUE(no_temporary_files(scratch, scratch / "real"));
    // A report through a link too.
    Outcome run = qimg({"info", "in.tif", "--report", "link.tif"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(scratch / "link.tif"));
    // The report has gone through the same link and replaced the image that the loop above wrote
    // to the target.
    EXPECT_EQ(nlohmann::json::parse(slurp(scratch / "real/target.tif"))["command"], "info");
}

TEST(QimgOutput, AFifoOrADeviceIsWrittenToAndNeverReplaced) {
    Scratch scratch;
    write_or_fail(scratch / "in.tif", gray_ramp());
    const fs::path fifo = scratch / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    // Opening a FIFO for reading blocks until someone opens it for writing, and the reverse holds
    // too, so the reader needs a thread of its own, started before qimg. It sees the end of the
    // data once the writing side is closed.
    std::thread reader([&] { received = slurp(fifo); });
    // The name "pipe" has no extension to tell the format from, hence --format.
    Outcome run = qimg({"convert", "in.tif", "-o", "pipe", "--format", "png", "-q"}, scratch);
    // The thread writes to received, so the string may be read only after the join.
    reader.join();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat info {};
    // lstat describes the name itself, so a regular file or a link put in the pipe's place would
    // show up in the mode.
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    spit(scratch / "got.png", received);
    EXPECT_EQ(sample(read_back(scratch / "got.png"), 3, 2), 26u);

    // A null device of our own (as /dev/null is), when the system lets us make one.
    const fs::path null = scratch / "null";
    // Making a device node usually needs privileges. Where mknod fails, this part is skipped and
    // the test still passes on the FIFO alone.
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"convert", "in.tif", "-o", "null", "--format", "tiff", "-q"},
              std::vector<std::string>{"info", "in.tif", "--report", "null"}}) {
            run = qimg(args, scratch);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            ASSERT_EQ(::lstat(null.c_str(), &info), 0);
            // Checked after each command: first for an image written to the device, then for a
            // report.
            EXPECT_TRUE(S_ISCHR(info.st_mode)) << args[0];
        }
    }
    EXPECT_TRUE(no_temporary_files(scratch, scratch.path()));
}

TEST(QimgOutput, DashReadsStandardInputAndWritesStandardOutput) {
    Scratch scratch;
    write_or_fail(scratch / "in.png", gray_ramp());
    Outcome run = qimg_with_input({"convert", "-", "-o", "-", "--format", "png"}, scratch / "in.png", scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // run.out holds the raw bytes of the PNG. Saving them to a file lets the ordinary reader
    // decode them, which would fail if any text had been mixed into the stream.
    spit(scratch / "out.png", run.out);
    EXPECT_EQ(sample(read_back(scratch / "out.png"), 3, 2), 26u);
    // The line about the output goes to stderr: stdout carries the image alone.
    EXPECT_TRUE(contains(run.err, "-> standard output")) << run.err;

    // An input taken from the stream has no file name, so the line about it is labelled with the
    // dash as given.
    run = qimg_with_input({"info", "-"}, scratch / "in.png", scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "-: 32 x 8, 8-bit gray")) << run.out;

    // One image only, and not beside a report on the same stream.
    write_or_fail(scratch / "b.png", gray_ramp());
    // The first command would put two images on one stream, the second an image and a JSON report.
    // Both are refused as usage errors, status 2, before a byte reaches stdout.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "in.png", "b.png", "-o", "-"},
          std::vector<std::string>{"convert", "in.png", "-o", "-", "--report", "-"}}) {
        run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(QimgOutput, NamesThatAreNotUtf8AreEscapedReversiblyInTheReport) {
    Scratch scratch;
    struct Case {
        std::string name;     // the bytes of the file name
        std::string written;  // how the report gives it
        bool escaped;
    };
    // The rule behind the cases: a name that is valid UTF-8 is reported unchanged, even with a
    // backslash in it. In any other name each invalid byte becomes \xNN and each backslash is
    // doubled, so that a real backslash cannot be taken for the start of an escape. The cut
    // sequence shows that both of its bytes are escaped, e2 and 82.
    const std::vector<Case> cases = {
        {"caf\xe9.png", "caf\\xe9.png", true},                  // Latin-1
        {"back\\slash\xff.png", "back\\\\slash\\xff.png", true},  // a backslash in an escaped name
        {"ok\\caf\xc3\xa9.png", "ok\\caf\xc3\xa9.png", false},   // valid UTF-8 stays as it is
        {"half\xe2\x82.png", "half\\xe2\\x82.png", true},        // a cut sequence
    };
    std::vector<std::string> args = {"info"};
    for (const Case& c : cases) {
        write_or_fail(scratch / c.name, gray_ramp());
        args.push_back(c.name);
    }
    args.insert(args.end(), {"--report", "r.json"});
    Outcome run = qimg(args, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto report = read_json(scratch / "r.json");
    // The entries of "files" are matched to the cases by index, so this also relies on the report
    // keeping the order of the arguments.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& entry = report["files"][i];
        EXPECT_EQ(entry["input"], cases[i].written) << i;
        // The default of false lets the report leave the key out for a name that needed no
        // escaping.
        EXPECT_EQ(entry.value("input_escaped", false), cases[i].escaped) << i;
    }
}

TEST(QimgOutput, ASecondSignalLeavesNoTemporaryFile) {
    Scratch scratch;
    // One page of 2000 x 2000 at 16 bits is 8 MB of samples. The hard links below turn this one
    // file into twenty inputs without storing it twenty times, so that the batch is still busy
    // when the signals arrive.
    write_or_fail(scratch / "big.tif",
                  make_image(2000, 2000, 16, ORDER_GRAY, [](int x, int y, int) { return x * y + x; }),
                  Compression::None);
    std::vector<std::string> args = {"convert"};
    for (int i = 0; i < 20; ++i) {
        const std::string name = "in" + std::to_string(i) + ".tif";
        fs::create_hard_link(scratch / "big.tif", scratch / name);
        args.push_back(name);
    }
    for (const char* a : {"-o", "out/", "--jobs", "2", "--compression", "deflate", "-q"}) args.push_back(a);
    // The program must run in the background here: the test watches the output directory while
    // qimg works and collects the outcome later with finish_program.
    const pid_t pid = start_program(QIMG_TOOL_EXE, args, scratch);
    ASSERT_GT(pid, 0);
    bool sawTemporary = false;
    // Polls about once a millisecond, for at least 20 seconds in all, and stops at the first
    // temporary file. Signals sent before one exists would prove nothing about cleaning up.
    for (int wait = 0; wait < 20000 && !sawTemporary; ++wait) {
        sawTemporary = !no_temporary_files(scratch, scratch / "out");
        if (!sawTemporary) ::usleep(1000);
    }
    // Without a temporary file seen, the final check would pass trivially, so the test stops here
    // instead.
    ASSERT_TRUE(sawTemporary);
    ::kill(pid, SIGINT);
    ::kill(pid, SIGINT);
    // Waits for the process to end before the directory is looked at again; until then a temporary
    // file could still be legitimately in use.
    Outcome run = finish_program(pid, scratch);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(no_temporary_files(scratch, scratch / "out"));
}

TEST(QimgOutput, ParallelBatchesPrintInInputOrderWithPagesTogether) {
    Scratch scratch;
    std::vector<std::string> args = {"info", "-j", "4"};
    std::vector<std::string> names;
    // The widths follow (i * 7) % 5: for i = 0 to 4 this gives 0, 2, 4, 1, 3, so 64, 664, 1264,
    // 364 and 964 pixels, and then the pattern repeats. Small files thus come right after large
    // ones.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".tif";
        // Sizes that differ, so that the files finish out of order.
        const int w = 64 + ((i * 7) % 5) * 300;
        qimgtool::ImageWriter writer;
        ASSERT_EQ(writer.open((scratch / name).string(), {}), "");
        // The writer's calls return an empty string on success and a message otherwise, so
        // comparing with "" prints the reason when one fails. Pages are numbered in the order they
        // are added.
        for (int p = 0; p < 3; ++p) ASSERT_EQ(writer.add(make_image(w, w, 16, ORDER_GRAY, [](int x, int y, int) { return x ^ y; })), "");
        ASSERT_EQ(writer.commit(), "");
        args.push_back(name);
        names.push_back(name);
    }
    // Built in the same form as got below: the part of each line before the colon, joined without
    // separators, such as "f0.tif page 1/3f0.tif page 2/3".
    std::string expected;
    for (const auto& name : names)
        for (int p = 1; p <= 3; ++p) expected += name + " page " + std::to_string(p) + "/3";
    // The order in which the workers finish can change from run to run, so one correct round would
    // say little.
    for (int round = 0; round < 3; ++round) {
        Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string got;
        std::istringstream lines(run.out);
        // Cutting at the first colon drops the page details and keeps the name and page number,
        // which is all that the order depends on.
        for (std::string line; std::getline(lines, line);) got += line.substr(0, line.find(':'));
        EXPECT_EQ(got, expected) << run.out;
    }
}

// Runs qimg with stderr on a pseudo-terminal; returns what the terminal received.
std::string run_on_terminal(const std::vector<std::string>& args, const Scratch& scratch) {
    // The child gets the slave end as its stderr, and the test reads from the master end what a
    // terminal would have shown.
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    // Stdout is sent elsewhere so that the text returned holds what went to stderr and nothing
    // else.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.path().c_str());
    std::vector<char*> argv{const_cast<char*>(QIMG_TOOL_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, QIMG_TOOL_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    // The parent has to give up its own slave descriptor before this loop. The master reports the
    // end of the data only when no process holds the slave open, so a copy kept here would leave
    // the loop waiting for its timeout.
    std::string seen;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Waits up to 30 seconds for each new piece of output; a timeout or an error ends the
        // reading.
        if (::poll(&p, 1, 30000) <= 0) break;
        ssize_t n = ::read(master, buffer, sizeof(buffer));
        // On Linux, reading the master after the last slave is closed fails with EIO rather than
        // returning 0, so a negative result is the normal end here.
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    // The wait comes after the terminal has been drained. A child that fills the terminal's buffer
    // blocks in its write, and waiting for it first could then hang both sides.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    ::close(master);
    return seen;
}

TEST(QimgOutput, TheProgressBarNeverFallsOverABatch) {
    Scratch scratch;
    // clean runs several library calls on every page, each counting from 0 to 100.
    std::vector<std::string> args = {"clean", "-o", "out/", "-j", "2"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "p" + std::to_string(i) + ".tif";
        fs::copy_file(sample_page(), scratch / name);
        args.push_back(name);
    }
    const std::string terminal = run_on_terminal(args, scratch);
    // Matches the tail of a drawn bar, a closing bracket, spaces and a number with a percent sign,
    // and captures the number. Each redraw in the terminal's text gives one match.
    const std::regex percent(R"(\] +([0-9]+)%)");
    std::vector<int> shown;
    for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), percent); it != std::sregex_iterator(); ++it)
        shown.push_back(std::stoi((*it)[1]));
    // Must stop the test when it fails: the loop below and shown.back() need a vector that is not
    // empty.
    ASSERT_GE(shown.size(), 3u) << terminal;
    // Equal neighbours are fine, since a bar may be redrawn without progress. A bar that restarted
    // for each page or library call would give something like 40, 100, 0 and fail at the third
    // value.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]) << "at " << i;
    EXPECT_EQ(shown.back(), 100);
}

TEST(QimgOutput, BadOutputSettingsAreUsageErrorsBeforeAnyWork) {
    Scratch scratch;
    write_or_fail(scratch / "in.tif", gray_ramp());
    {
        // The writer lives in its own block so that it is gone before qimg opens the file.
        qimgtool::ImageWriter writer;
        ASSERT_EQ(writer.open((scratch / "pages.tif").string(), {}), "");
        for (int p = 0; p < 2; ++p) ASSERT_EQ(writer.add(gray_ramp()), "");
        ASSERT_EQ(writer.commit(), "");
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Three kinds of conflict: a format that cannot be told from the extension, a compression the
    // format does not take, and several pages for a format that holds one. In the batch cases
    // pages.tif comes second, so the page check has to look at each input before the first is
    // converted.
    const std::vector<Case> cases = {
        {{"convert", "in.tif", "-o", "out.gif"}, "cannot tell the output format from 'out.gif'"},
        {{"convert", "in.tif", "-o", "out.png", "--compression", "g4"}, "--compression g4 cannot be used"},
        {{"convert", "in.tif", "pages.tif", "-o", "dir/", "--format", "png", "--compression", "lzw"},
         "--compression lzw cannot be used"},
        {{"convert", "in.tif", "pages.tif", "-o", "dir/", "--format", "png"}, "'pages.tif' has 2 pages and PNG holds one"},
        {{"convert", "pages.tif", "-o", "a.png"}, "'pages.tif' has 2 pages and PNG holds one"},
    };
    for (const Case& c : cases) {
        Outcome run = qimg(c.args, scratch);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // The whole listing is compared, so an output directory or a half-written file left by a
        // refused command fails the case as well.
        EXPECT_EQ(scratch.entries(scratch.path()), (std::vector<std::string>{"in.tif", "pages.tif"}));
    }
}

TEST(QimgOutput, AnInputIsReplacedOnlyWithInPlace) {
    Scratch scratch;
    write_or_fail(scratch / "a.png", gray_ramp());
    fs::create_directory(scratch / "sub");
    fs::create_symlink("../a.png", scratch / "sub/alias.png");
    // The bytes are compared, not the decoded pixels, so that even rewriting the same image in
    // another form would be noticed.
    const std::string before = slurp(scratch / "a.png");
    // Four ways to name the same file: its plain name, a path with "./", a link from another
    // directory, and a directory in which the output would get the input's name. Comparing the two
    // arguments as text would catch just the first.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"halftone", "a.png", "-o", "a.png"},
          std::vector<std::string>{"halftone", "a.png", "-o", "./a.png"},
          std::vector<std::string>{"halftone", "a.png", "-o", "sub/alias.png"},
          std::vector<std::string>{"halftone", "a.png", "-o", "."}}) {
        Outcome run = qimg(args, scratch);
        EXPECT_EQ(run.exitCode, 2) << args[3];
        EXPECT_TRUE(contains(run.err, "--in-place")) << run.err;
        EXPECT_EQ(slurp(scratch / "a.png"), before) << args[3];
    }
    Outcome run = qimg({"halftone", "a.png", "-o", "a.png", "--in-place", "-q"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The input was an 8-bit gray page, so a depth of 1 proves that the halftoned result took its
    // place.
    EXPECT_EQ(read_back(scratch / "a.png").bits(), 1);
    EXPECT_TRUE(fs::is_symlink(scratch / "sub/alias.png"));
}

TEST(QimgOutput, ADryRunReadsEveryInputAndWritesNoImage) {
    Scratch scratch;
    write_or_fail(scratch / "a.png", gray_ramp());
    spit(scratch / "bad.tif", "not an image");
    Outcome run = qimg({"halftone", "a.png", "bad.tif", "-o", "out/", "--dry-run", "--report", "r.json"}, scratch);
    // Status 1, not 0: a dry run still opens its inputs, and bad.tif cannot be read. The good file
    // is reported all the same.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(contains(run.out, "a.png: 1 page, would be written to out/a.png")) << run.out;
    EXPECT_TRUE(contains(run.err, "qimg: bad.tif: ")) << run.err;
    EXPECT_FALSE(fs::exists(scratch / "out"));
    // The report is the one file a dry run does write, holding an entry for the failed input too.
    const auto report = read_json(scratch / "r.json");
    EXPECT_EQ(report["files"][0]["dry_run"], true);
    EXPECT_EQ(report["files"][1]["ok"], false);
    // The checks made before any work still apply.
    run = qimg({"halftone", "a.png", "-o", "x.gif", "--dry-run"}, scratch);
    EXPECT_EQ(run.exitCode, 2);
}

TEST(QimgOutput, BlankDryRunJudgesNothingAndWritesItsReport) {
    Scratch scratch;
    write_or_fail(scratch / "a.png", gray_ramp());
    Outcome run = qimg({"blank", "a.png", "--dry-run", "--report", "r.json"}, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto report = read_json(scratch / "r.json");
    // In a dry run "pages" is a plain count. A real run of blank puts an array of page objects
    // with their verdicts under the same key.
    EXPECT_EQ(report["files"][0]["pages"], 1);
    EXPECT_EQ(report["files"][0]["dry_run"], true);
}

TEST(QimgOutput, VerboseGivesEachFilesPagesAndPhasesOnStderr) {
    Scratch scratch;
    write_or_fail(scratch / "a.png", gray_ramp());
    Outcome run = qimg({"convert", "a.png", "-o", "b.tif", "-v"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The times differ from run to run, so the pattern fixes the wording and the order of the
    // phases and leaves the numbers open.
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(qimg: a\.png: 1 page, read [0-9.]+ ms, run [0-9.]+ ms, write [0-9.]+ ms)")))
        << run.err;
    EXPECT_FALSE(contains(run.out, "ms")) << run.out;
}

TEST(QimgOutput, DefaultJobsFollowTheCoresTheProcessMayUse) {
    Scratch scratch;
    std::vector<std::string> args = {"info", "--report", "r.json"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".png";
        write_or_fail(scratch / name, gray_ramp());
        args.push_back(name);
    }
    // The child inherits the affinity of the thread that starts it.
    cpu_set_t before, one;
    // The old mask is saved first because it is needed twice: to pick a CPU that is allowed and to
    // restore the thread afterwards.
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    CPU_ZERO(&one);
    // Takes the first CPU in the current mask. CPU 0 cannot be assumed, as a container or a batch
    // system may have excluded it.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    Outcome run = qimg(args, scratch);
    ::sched_setaffinity(0, sizeof before, &before);
    // Checked after the old mask is back in place, since a failed ASSERT leaves the function at
    // once and would otherwise keep later tests on one CPU.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Eight files would give work to several jobs, so a count of 1 comes from the affinity and not
    // from a short list.
    EXPECT_EQ(read_json(scratch / "r.json")["jobs"], 1);

    // The arguments still name r.json, so this run overwrites the report that was just read. An
    // explicit -j is taken as given.
    args.insert(args.end(), {"-j", "3"});
    run = qimg(args, scratch);
    EXPECT_EQ(read_json(scratch / "r.json")["jobs"], 3);
}

TEST(QimgOutput, StreamsCarryWhatTheyShould) {
    Scratch scratch;
    write_or_fail(scratch / "in.png", gray_ramp());
    // A failing input leaves no output directory behind.
    Outcome run = qimg({"convert", "missing.tif", "-o", "out/"}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fs::exists(scratch / "out"));
    // The batch summary is about the run: stderr. The data of info: stdout only.
    run = qimg({"info", "in.png", "in.png"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // One line for each input of one page; naming the same file twice counts as two inputs, here
    // and in the summary.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_TRUE(contains(run.err, "info: 2 file(s), 2 done, 0 failed")) << run.err;
    // --quiet drops chatter, not the answer of a command that writes nothing.
    run = qimg({"deskew", "--detect-only", "-q", sample_page()}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "skew")) << run.out;
    run = qimg({"convert", "in.png", "-o", "o.png", "-q"}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.empty() && run.err.empty()) << run.out << run.err;
}

TEST(QimgOutput, LibraryFailuresAreSaidInWordsWithTheCodeLast) {
    Scratch scratch;
    Outcome run = qimg({"median", sample_page(), "-o", "m.tif"}, scratch);
    EXPECT_EQ(run.exitCode, 1);
    // The message goes from the command through a plain explanation to the library function and
    // its code, so users can read the start and a bug report can quote the end.
    EXPECT_TRUE(contains(run.err, "median: it does not take pages of this depth; this page is 1-bit "
                                  "black-and-white [Q_MedianFilterBitmap: ERR_INVALID_BITS_PER_PIXEL (-27)]"))
        << run.err;
}

TEST(QimgOutput, TheCommandLineItselfIsExplained) {
    Scratch scratch;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;  // parts each must hold
    };
    const std::vector<Case> cases = {
        {{"frobnicate", "x.tif"}, 2, "", "'frobnicate' is not a qimg command"},
        {{}, 2, "", "Subcommands:"},
        {{"help"}, 0, "clean", ""},
        {{"-V"}, 0, "qimg ", ""},
        {{"--version"}, 0, "qimg ", ""},
        {{"help", "clean"}, 0, "--holes,--no-holes ", ""},
        {{"help", "nope"}, 2, "", "'nope' is not a qimg command"},
    };
    for (const Case& c : cases) {
        Outcome run = qimg(c.args, scratch);
        // The first case has arguments, but the second has none, so args[0] may be read only after
        // this test.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.exitCode, c.exitCode) << what << run.err;
        EXPECT_TRUE(contains(run.out, c.out)) << what << run.out;
        EXPECT_TRUE(contains(run.err, c.err)) << what << run.err;
        // The command-line parser's stock sentence must not reach the user on either stream,
        // whichever way the command line was wrong.
        EXPECT_FALSE(contains(run.err + run.out, "A subcommand is required")) << what;
    }
    // The help of every command shows names and values, not the parser's internals.
    Outcome list = qimg({"help"}, scratch);
    // Everything before the list is cut off. If the heading were absent, find would return npos
    // and substr would throw, which also fails the test.
    std::istringstream lines(list.out.substr(list.out.find("Subcommands:")));
    std::string line;
    std::getline(lines, line);
    int commands = 0;
    // The list ends at the first line that is nearly empty or does not start with a space. The
    // first word of each line before that is taken as a command name.
    while (std::getline(lines, line) && line.size() > 2 && line[0] == ' ') {
        std::istringstream words(line);
        std::string name;
        words >> name;
        Outcome help = qimg({"help", name}, scratch);
        EXPECT_EQ(help.exitCode, 0) << name;
        // Pieces of text with which a parser describes flags, enumerations, defaults and value
        // types in generated help.
        for (const char* internal : {"{false}", "{true}", "ENUM", "->", "=default", "TEXT:", "INT:"})
            EXPECT_FALSE(contains(help.out, internal)) << name << " shows " << internal << "\n" << help.out;
        ++commands;
    }
    // Guards the loop itself: if the layout of the help changed and no line matched, the checks
    // inside would pass without having run.
    EXPECT_GT(commands, 10);
}

TEST(QimgOutput, BashCompletionOffersCommandsAndTheirOptions) {
    Scratch scratch;
    const std::string script = std::string(QIMG_SAMPLES_DIR) + "/../tools/qimg/completion/qimg.bash";
    struct Case {
        std::string words;  // the command line so far, the last word being completed
        std::vector<std::string> offered, notOffered;
    };
    const std::vector<Case> cases = {
        {"cl", {"clean"}, {"convert"}},
        {"", {"info", "deskew", "help"}, {}},
        {"clean --hol", {"--holes", "--holes-side"}, {"--borders"}},
        {"convert -", {"-o", "--output", "--compression", "-q", "--pages", "--quality"}, {"--holes"}},
        // The values an option's help lists.
        {"rotate a.tif --turn ", {"90", "180", "270"}, {"--mirror"}},
        {"rotate a.tif --mirror h", {"horizontal"}, {"vertical"}},
        {"convert a.tif --format j", {"jpeg"}, {"png"}},
        {"convert a.tif --compression ", {"g4", "lzw", "deflate", "none"}, {"jpeg"}},
    };
    for (const Case& c : cases) {
        // Sets by hand what bash sets when Tab is pressed, then calls the completion function and
        // prints its answers one per line. Words that are empty or end in a space get an extra ''
        // as the word being completed. "clean --hol" makes three words and COMP_CWORD 2; "rotate
        // a.tif --turn " makes five with the empty one, and COMP_CWORD 4.
        const std::string line = "source '" + script + "'; COMP_WORDS=('" + QIMG_TOOL_EXE + "' " + c.words +
                                 (c.words.empty() || c.words.back() == ' ' ? "''" : "") +
                                 "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qimg; printf '%s\\n' \"${COMPREPLY[@]}\"";
        Outcome run = run_program("/bin/bash", {"-c", line}, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Whole lines are compared, so "--holes-side" cannot stand in for "--holes".
        std::vector<std::string> got;
        std::istringstream words(run.out);
        for (std::string w; std::getline(words, w);) got.push_back(w);
        for (const auto& w : c.offered)
            EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << c.words << " lacks " << w << "\n" << run.out;
        for (const auto& w : c.notOffered)
            EXPECT_EQ(std::find(got.begin(), got.end(), w), got.end()) << c.words << " offers " << w;
    }
}

}  // namespace
}  // namespace qimg::tooltest
