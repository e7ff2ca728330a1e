#pragma once
// The hub program run as a process from the tests: its arguments, extra environment, captured streams and
// exit code; and the folders every hub process of a test shares (program data for the machine's key file,
// the log folder) with the trust file of the fake back office.
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace hub_program_test {

using namespace std::chrono_literals;

struct Ran {
  int code = -1;  // the exit code; 128 + n for a signal n
  std::string out;
  std::string err;
};

// A free port on 127.0.0.1 at this moment.
inline std::uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

class HubProcess {
 public:
  // Starts the program with the arguments; `env` is added to (or, with an empty value, removed from) the
  // test's environment. A `handed` socket is given as a service manager hands one: as descriptor 3, with
  // LISTEN_FDS=1 and LISTEN_PID the program's own pid (set by a shell that then becomes the program) unless `env`
  // names a LISTEN_PID.
  explicit HubProcess(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {},
                      std::string program = VORLEK_HUB_PROGRAM, std::optional<int> handed = std::nullopt) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return;
    std::vector<std::string> words{program};
    if (handed) {
      env.try_emplace("LISTEN_FDS", "1");
      if (!env.contains("LISTEN_PID"))
        words = {"/bin/sh", "-c", "LISTEN_PID=$$; export LISTEN_PID; exec \"$0\" \"$@\"", program};
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (!env.contains(name)) environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (value) environment.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    if (handed) posix_spawn_file_actions_adddup2(&actions, *handed, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (::posix_spawn(&pid_, words[0].c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_reader_ = std::thread([this, fd = out_pipe[0]] { drain(fd, out_); });
    err_reader_ = std::thread([this, fd = err_pipe[0]] { drain(fd, err_); });
  }
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;
  ~HubProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)wait(5s);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit and both streams; killed (code -1) when it runs longer than the limit.
  Ran wait(std::chrono::milliseconds limit = 60s) {
    Ran ran;
    if (pid_ <= 0) return ran;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool killed = false;
    for (;;) {
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) break;
      if (std::chrono::steady_clock::now() > deadline && !killed) {
        ::kill(pid_, SIGKILL);
        killed = true;
      }
      std::this_thread::sleep_for(10ms);
    }
    waited_ = true;
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    ran.code = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = out_;
    ran.err = err_;
    return ran;
  }

 private:
  static void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      into.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  std::string out_;
  std::string err_;
  std::thread out_reader_;
  std::thread err_reader_;
};

inline Ran run_hub_program(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
  HubProcess process(std::move(args), std::move(env));
  return process.wait();
}

struct HttpAnswer {
  long status = 0;  // 0: no answer
  std::string body;
};

// A request over HTTPS without checking the hub's self-signed certificate; from the local address given, if any.
inline HttpAnswer https_request(const std::string& method, const std::string& url,
                                const std::vector<std::string>& headers = {}, const std::string& body = {},
                                long limit_ms = 2000, const std::string& from = {}) {
  HttpAnswer answer;
  CURL* easy = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit_ms);
  if (!from.empty()) curl_easy_setopt(easy, CURLOPT_INTERFACE, from.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
  });
  if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return answer;
}

inline HttpAnswer https_get(const std::string& url) { return https_request("GET", url); }

// Polls until the condition holds or the limit passes; answers whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

}  // namespace hub_program_test
