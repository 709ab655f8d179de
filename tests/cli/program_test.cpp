// nimbo-batch as scripts run it: a process of its own against real servers and the scripted one, its
// exit code, its lines and its report read back. HOME is a temporary folder, so that only the test's
// ~/.netrc counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "certificates.h"
#include "fault_server.h"
#include "ftp_servers.h"
#include "process.h"
#include "timing.h"

namespace {

namespace ts = testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

struct Ran {
  int code = -1;
  std::string out, err;
  std::vector<QJsonObject> report;  // file lines, then the summary

  const QJsonObject& file(std::size_t i) const { return report.at(i); }
  const QJsonObject& summary() const { return report.back(); }
  std::string outcome(std::size_t i) const { return report.at(i).value("outcome").toString().toStdString(); }
  bool mentions(const std::string& text) const {
    std::string all = out + err;
    for (const QJsonObject& o : report) all += QJsonDocument(o).toJson().toStdString();
    return all.find(text) != std::string::npos;
  }
};

std::vector<QJsonObject> readReport(const fs::path& file) {
  std::vector<QJsonObject> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    EXPECT_TRUE(d.isObject()) << line;
    lines.push_back(d.object());
  }
  return lines;
}

class Cli : public testing::Test {
 protected:
  ts::TempDir home{"cli-home"};
  ts::TempDir local{"cli-local"};
  fs::path reportFile = home / "report.jsonl";

  ts::SpawnRequest request(const Strings& args, const Strings& env, const fs::path& cwd = {}) {
    Strings argv = {"/bin/sh",
                    "-c",
                    "cd \"$0\" && exec \"$@\"",
                    cwd.empty() ? home.path().string() : cwd.string(),
                    "/usr/bin/env",
                    "-u",
                    "NIMBO_PASSWORD",
                    "-u",
                    "NETRC",
                    "-u",
                    "NIMBO_BATCH_REPORT",
                    "-u",
                    "QT_QPA_PLATFORM",
                    "HOME=" + home.path().string(),
                    "XDG_CONFIG_HOME=" + home.path().string()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(NIMBO_BATCH);
    argv.insert(argv.end(), args.begin(), args.end());
    fs::remove(home / "out.txt");
    fs::remove(home / "err.txt");
    ts::SpawnRequest r;
    r.argv = argv;
    r.stdoutFile = (home / "out.txt").string();
    r.stderrFile = (home / "err.txt").string();
    return r;
  }

  Ran collect(int code) {
    Ran r;
    r.code = code;
    r.out = ts::readFile(home / "out.txt").value_or("");
    r.err = ts::readFile(home / "err.txt").value_or("");
    r.report = readReport(reportFile);
    fs::remove(reportFile);
    return r;
  }

  Ran run(Strings args, const Strings& env = {}, const fs::path& cwd = {}) {
    args.insert(args.begin(), {"--report", reportFile.string()});
    ts::ChildProcess child;
    EXPECT_FALSE(child.start(request(args, env, cwd)));
    return collect(child.wait(std::chrono::steady_clock::now() + ts::scaled(60s)).value_or(-1));
  }

  void writeNetrc(const std::string& text, mode_t mode = 0600) {
    ts::writeFile(home / ".netrc", text);
    ::chmod((home / ".netrc").c_str(), mode);
  }
};

TEST_F(Cli, DownloadAndUploadWithTheLoginFromNetrcOrTheEnvironment) {
  ts::ServerOptions options;
  options.user = "ann";
  options.password = "pw-of-ann";
  auto server = ts::startPyftpdlib(options);
  REQUIRE_FTP_SERVER(server);
  const std::string big = ts::randomBytes(300'000, 5);
  server->put("in box/a.txt", "alpha\r\n");
  server->put("in box/b.bin", big);
  server->makeDirectory("back");
  writeNetrc("machine 127.0.0.1 login ann password pw-of-ann\n");
  const std::string url = "ftp://" + server->address() + "/in%20box";

  // The working directory on a drive of its own: the local folder must still be the one named.
  ts::TempDir elsewhere("cli-cwd");
  ts::writeFile(home / "mounts",
                "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " + elsewhere.path().string() + " ext4 rw 0 0\n");
  Ran all = run({url, local.path().string(), "a.txt, b.bin"},
                {"NIMBO_MOUNT_TABLE=" + (home / "mounts").string()}, elsewhere.path());
  EXPECT_EQ(all.code, 0) << all.err << server->log();
  EXPECT_EQ(ts::readFile(local / "a.txt"), "alpha\r\n");
  EXPECT_TRUE(ts::readFile(local / "b.bin") == big);
  EXPECT_TRUE(ts::listTree(elsewhere.path()).empty());
  EXPECT_NE(all.out.find("done              b.bin  300,000 bytes in"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("2 of 2 files moved; 300,007 bytes"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find_first_of("\r\x1b"), std::string::npos) << "no progress when not on a terminal";
  ASSERT_EQ(all.report.size(), 3u);
  const QJsonObject& b = all.file(1);
  EXPECT_EQ(b.value("name").toString(), "b.bin");
  EXPECT_EQ(b.value("direction").toString(), "download");
  EXPECT_EQ(b.value("remote").toString().toStdString(), "/in box/b.bin");
  EXPECT_EQ(b.value("local").toString().toStdString(), (local / "b.bin").string());
  EXPECT_TRUE(b.value("exists").toBool());
  EXPECT_EQ(b.value("size").toInt(), 300'000);
  EXPECT_EQ(b.value("bytes").toInt(), 300'000) << "the data alone, not the replies around it";
  EXPECT_EQ(b.value("resumed_from").toInt(-1), 0);
  EXPECT_EQ(b.value("reply_code").toInt(), 226);
  EXPECT_EQ(all.summary().value("type").toString(), "summary");
  EXPECT_EQ(all.summary().value("user").toString(), "ann");
  EXPECT_EQ(all.summary().value("done").toInt(), 2);

  Ran some = run({url, local.path().string(), "a.txt,nothere.txt"});
  EXPECT_EQ(some.code, 1);
  ASSERT_EQ(some.report.size(), 3u);
  EXPECT_EQ(some.outcome(1), "missing");
  EXPECT_FALSE(some.file(1).value("exists").toBool(true));
  EXPECT_EQ(some.file(1).value("reply_code").toInt(), 550);
  EXPECT_NE(some.out.find("missing           nothere.txt  550 "), std::string::npos) << some.out;

  // NIMBO_PASSWORD wins over a netrc entry, which here only gives the user.
  writeNetrc("machine 127.0.0.1 login ann password wrong\n");
  Ran up = run({"--upload", "ftp://" + server->address() + "/back", local.path().string(), "a.txt,b.bin"},
               {"NIMBO_PASSWORD=pw-of-ann"});
  EXPECT_EQ(up.code, 0) << up.out << up.err;
  EXPECT_TRUE(server->read("back/b.bin") == big);
  EXPECT_EQ(up.file(0).value("direction").toString(), "upload");
  EXPECT_EQ(up.file(1).value("bytes").toInt(), 300'000);

  writeNetrc("machine 127.0.0.1 login ann password pw-of-ann\n", 0644);
  Ran exposed = run({url, local.path().string(), "a.txt"});
  EXPECT_EQ(exposed.code, 2);
  EXPECT_NE(exposed.err.find("chmod 600"), std::string::npos) << exposed.err;
  for (const Ran* r : {&all, &some, &up, &exposed}) EXPECT_FALSE(r->mentions("pw-of-ann"));
}

TEST_F(Cli, UsageErrorsExitTwoAndAPasswordOnTheCommandLineIsRefused) {
  fs::create_directories(local / "dir");
  for (const Strings& args :
       {Strings{"--verbose", "ftp://h/", local.path().string(), "a"},
        Strings{"http://h/", local.path().string(), "a"},
        Strings{"ftp://h:99999/", local.path().string(), "a"},
        Strings{"ftp://h/", (local / "missing").string(), "a"},
        Strings{"ftp://h/", local.path().string(), "a,,b"},
        Strings{"ftp://h/" + std::string(259, 'd'), local.path().string(), "a"}, Strings{"ftp://h/"}}) {
    const Ran r = run(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_NE(r.err.find("nimbo-batch: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.report.empty());
  }
  const Ran secret = run({"ftp://ann:s3cr3t-pw@127.0.0.1:1/", local.path().string(), "a"});
  EXPECT_EQ(secret.code, 2);
  EXPECT_NE(secret.err.find("~/.netrc"), std::string::npos) << secret.err;
  EXPECT_NE(secret.err.find("NIMBO_PASSWORD"), std::string::npos) << secret.err;
  EXPECT_FALSE(secret.mentions("s3cr3t-pw"));

  const Ran help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* said :
       {"--upload", "--active", "--report", "ftpes://", "~/.netrc", "NIMBO_PASSWORD", "Exit status"})
    EXPECT_NE(help.out.find(said), std::string::npos) << said;
}

TEST_F(Cli, AnUnreachableServerOrARefusedLoginEndsWithEveryFileFailed) {
  const auto start = std::chrono::steady_clock::now();
  const Ran unreachable = run({"ftp://127.0.0.1:1/", local.path().string(), "a.txt,b.txt"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, ts::scaled(10s)) << "three attempts, not for ever";
  EXPECT_EQ(unreachable.code, 1);
  ASSERT_EQ(unreachable.report.size(), 3u);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(unreachable.outcome(i), "failed-transient");
    EXPECT_EQ(unreachable.file(i).value("error").toInt(), 12029);
    EXPECT_TRUE(unreachable.file(i).value("exists").isNull()) << "the server was never checked";
  }

  auto server = ts::startVsftpd();
  REQUIRE_FTP_SERVER(server);
  server->put("a.txt", "a");
  const Ran refused = run(
      {"ftp://" + std::string(ts::kTestUser) + "@" + server->address() + "/", local.path().string(), "a.txt"},
      {"NIMBO_PASSWORD=not-the-password"});
  EXPECT_EQ(refused.code, 1);
  ASSERT_EQ(refused.report.size(), 2u);
  EXPECT_EQ(refused.outcome(0), "failed-permanent");
  EXPECT_EQ(refused.file(0).value("reply_code").toInt(), 530);
  EXPECT_NE(refused.out.find("530 "), std::string::npos) << refused.out;
  EXPECT_FALSE(refused.mentions("not-the-password"));
}

TEST_F(Cli, DownloadOverExplicitTls) {
  ts::ServerOptions o;
  o.tls = ts::Tls::Explicit;
  auto server = ts::startVsftpd(o);
  REQUIRE_FTP_SERVER(server);
  server->put("pub/s.bin", ts::randomBytes(70'000, 9));
  const Ran r = run({"ftpes://" + std::string(ts::kTestUser) + "@" + server->address() + "/pub",
                     local.path().string(), "s.bin"},
                    {"NIMBO_PASSWORD=" + std::string(ts::kTestPassword),
                     "SSL_CERT_FILE=" + ts::testCertificates().authority.string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err << server->log();
  EXPECT_TRUE(ts::readFile(local / "s.bin") == ts::randomBytes(70'000, 9));
  EXPECT_EQ(r.summary().value("server").toString().toStdString(), "ftpes://" + server->address());
}

TEST_F(Cli, EveryFailureHasItsClass) {
  faultftp::Options options;
  options.password = "fault-pw";
  faultftp::FaultServer server(options);
  for (const char* name : {"/pub/a.txt", "/pub/busy.txt", "/pub/denied.txt", "/pub/blocked.txt"})
    server.putFile(name, "bytes");
  server.add(faultftp::Fault::on("RETR", 2).replying("450 File busy, try later."));
  server.add(faultftp::Fault::on("RETR", 3).replying("550 Permission denied."));
  fs::create_directories(local / "blocked.txt" / "inside");  // a folder where the download would go
  const Ran r = run({"ftp://u@" + server.address() + "/pub", local.path().string(),
                     "a.txt,busy.txt,denied.txt,gone.txt,blocked.txt"},
                    {"NIMBO_PASSWORD=fault-pw"});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.report.size(), 6u) << r.out;
  EXPECT_EQ(r.outcome(0), "done");
  EXPECT_EQ(r.outcome(1), "failed-transient");
  EXPECT_EQ(r.file(1).value("reply").toString(), "450 File busy, try later.");
  EXPECT_EQ(r.outcome(2), "failed-permanent");
  EXPECT_EQ(r.file(2).value("error").toInt(), 12003);
  EXPECT_EQ(r.outcome(3), "missing");
  EXPECT_EQ(r.outcome(4), "local-error");
  EXPECT_TRUE(fs::is_directory(local / "blocked.txt" / "inside"));
  const QJsonObject& s = r.summary();
  EXPECT_EQ(s.value("files").toInt(), 5);
  for (const char* key : {"done", "missing", "failed-transient", "failed-permanent", "local-error"})
    EXPECT_EQ(s.value(key).toInt(), 1) << key;
  EXPECT_NE(
      r.out.find("1 of 5 files moved, 1 missing, 1 failed-transient, 1 failed-permanent, 1 local-error"),
      std::string::npos)
      << r.out;
}

// A server check that could not log on knows nothing of the files: the report says so, and a file
// that then fails is not "missing" but failed by the server's reply.
TEST_F(Cli, ACheckThatCouldNotLogOnKnowsNothing) {
  faultftp::Options options;
  options.password = "fault-pw";
  faultftp::FaultServer server(options);
  server.putFile("/pub/a.txt", "bytes");
  server.add(faultftp::Fault::on("PASS", 2).replying("421 Too many connections."));  // the check's logon
  const Ran r = run({"ftp://u@" + server.address() + "/pub", local.path().string(), "a.txt,gone.txt"},
                    {"NIMBO_PASSWORD=fault-pw", "NIMBO_FTP_KEEP=0"});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.report.size(), 3u) << r.out;
  EXPECT_EQ(r.outcome(0), "done");
  EXPECT_TRUE(r.file(0).value("exists").isNull());
  EXPECT_EQ(r.outcome(1), "failed-permanent");
  EXPECT_TRUE(r.file(1).value("exists").isNull());
}

TEST_F(Cli, TerminatedMidTransferItReportsTheRestAsStopped) {
  faultftp::Options options;
  options.password = "fault-pw";
  faultftp::FaultServer server(options);
  server.putFile("/pub/a.txt", "first");
  server.putPatternFile("/pub/big.bin", 50'000'000);
  server.putFile("/pub/c.txt", "third");
  server.add(faultftp::Fault::on("RETR", 2).chunks(4096, 20ms));
  ts::ChildProcess child;
  ASSERT_FALSE(child.start(request({"--report", reportFile.string(), "ftp://u@" + server.address() + "/pub",
                                    local.path().string(), "a.txt,big.bin,c.txt"},
                                   {"NIMBO_PASSWORD=fault-pw"})));
  const auto deadline = std::chrono::steady_clock::now() + ts::scaled(20s);
  while (server.dataSent() < 100'000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // The password is nowhere in the process list, nor in the arguments of the process itself.
  std::ifstream cmdline("/proc/" + std::to_string(child.pid()) + "/cmdline");
  const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
  EXPECT_NE(args.find("big.bin"), std::string::npos);
  EXPECT_EQ(args.find("fault-pw"), std::string::npos);
  // The shell the test started has exec'ed env, which exec'ed nimbo-batch: the pid is the program's.
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Ran r = collect(child.wait(std::chrono::steady_clock::now() + ts::scaled(10s)).value_or(-1));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_LT(server.dataSent(), 50'000'000u);
  ASSERT_EQ(r.report.size(), 4u) << r.out;
  EXPECT_EQ(r.outcome(0), "done");
  EXPECT_EQ(r.outcome(1), "stopped");
  EXPECT_EQ(r.file(1).value("error").toInt(), 12017);
  EXPECT_GT(r.file(1).value("bytes").toDouble(), 0);
  EXPECT_EQ(r.outcome(2), "stopped");
  EXPECT_EQ(r.file(2).value("error").toInt(-1), 0);
  EXPECT_EQ(r.summary().value("stopped").toInt(), 2);
  EXPECT_EQ(ts::listTree(local.path()), Strings{"a.txt"}) << "nothing of big.bin";
  EXPECT_NE(r.out.find("1 of 3 files moved, 2 stopped"), std::string::npos) << r.out;
  EXPECT_FALSE(r.mentions("fault-pw"));
}

TEST_F(Cli, ATerminalSeesTheProgress) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (bsdutils) is not installed";
  faultftp::FaultServer server;
  server.putPatternFile("/pub/big.bin", 400'000);
  server.add(faultftp::Fault::on("RETR").chunks(16384, 30ms));
  const ts::SpawnRequest inner =
      request({"ftp://" + server.address() + "/pub", local.path().string(), "big.bin"}, {});
  std::string command;
  for (std::size_t i = 4; i < inner.argv.size(); ++i) command += "'" + inner.argv[i] + "' ";
  ts::ChildProcess child;
  ts::SpawnRequest outer;
  outer.argv = {"/usr/bin/script", "-qfec", command, "/dev/null"};
  outer.stdoutFile = (home / "tty.txt").string();
  ASSERT_FALSE(child.start(outer));
  EXPECT_EQ(child.wait(std::chrono::steady_clock::now() + ts::scaled(30s)), 0);
  const std::string tty = ts::readFile(home / "tty.txt").value_or("");
  EXPECT_NE(tty.find("\r\x1b[K[1/1] big.bin  "), std::string::npos) << tty;
  EXPECT_NE(tty.find("done              big.bin  400,000 bytes"), std::string::npos) << tty;
}

}  // namespace
