// Load client of bench/account_scale/run.sh: refresh and authenticated GET requests/s against one or
// more instances of the account service over one database, the workers spread over the instances.
//
//   kivo_bench_account_scale --urls URL[,URL…] [--threads N] [--seconds S] [--phase refresh|get]
// Measures one phase (refresh: POST /api/auth/refresh chains; get: GET /api/account/devices with an
// access token) and prints one line: "<requests/s> <failed requests> <client CPU seconds>".
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "account_service/cli_args.hpp"
#include "account_service/service.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

using namespace kivo;
using namespace kivo::account_service;
using Steady = std::chrono::steady_clock;

namespace {

// Registers one new user through the first URL, signs in once per worker, then runs a single phase
// from all workers at once. Worker i stays with urls[i % urls.size()] for its sign-in and its
// measured requests, and uses only element i of the two token lists. An account made on one
// instance can sign in on the others only because they share the database. Setup errors end the
// program before anything is measured; failures during the phase are counted and reported with the
// rate.
core::HttpResponse send(const std::string& method, const std::string& url, const core::Json& body,
                        const std::string& token = "") {
  core::HttpRequest request;
  request.method = method;
  request.url = url;
  if (!body.is_null()) {
    request.body = body.dump();
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  }
  // Without a token no Authorization header is sent, as for registration, sign-in and refresh.
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});
  request.total_timeout = std::chrono::milliseconds(15000);
  return core::http_request(request);
}

// Runs every worker's step for `seconds`; requests/s of the successful steps, failures counted.
double requests_per_second(size_t workers, double seconds, const std::function<bool(size_t)>& step,
                           std::atomic<long long>& failed) {
  // Successes are local to the run, while failures go to the caller's counter, which is added to
  // and not reset here.
  std::atomic<long long> done{0};
  std::atomic<bool> stop{false};
  auto start = Steady::now();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) {
    // The worker number is copied, as the loop variable moves on while threads start; the other
    // captures are references, which hold because every thread is joined before the function
    // returns.
    threads.emplace_back([&, i] {
      while (!stop.load()) (step(i) ? done : failed).fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (auto& thread : threads) thread.join();
  // The clock is read after the joins, so requests that were in flight when stop was set count in
  // both the total and the time.
  return static_cast<double>(done.load()) / std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> raw(argv + 1, argv + argc);
  CliArgs args(raw, {});
  std::vector<std::string> urls = core::text::split(args.required("urls"), ',');
  const auto threads = static_cast<size_t>(args.number("threads", 16, 1, 256));
  const double seconds = args.real("seconds", 3, 0.1);
  const std::string phase = args.value("phase").value_or("refresh");
  // Checked before any request, so a mistyped phase leaves no account behind in the database.
  if (phase != "refresh" && phase != "get") {
    std::fprintf(stderr, "--phase is refresh or get\n");
    return 2;
  }

  // The database may outlive this client, so part of a new id goes into the name; a fixed name
  // would clash with the account of an earlier run.
  const std::string user = "scale-" + core::new_id().substr(0, 8);
  core::Json registration = {{"username", user},
                             {"password", "benchmark password"},
                             {"device_name", "bench"},
                             {"accepted_user_agreement", true},
                             {"accepted_privacy_policy", true},
                             {"legal_version", CURRENT_LEGAL_VERSION}};
  if (send("POST", urls[0] + "/api/auth/register", registration).status != 201) {
    std::fprintf(stderr, "registration failed\n");
    return 1;
  }
  // One sign-in per worker (a refresh chain cannot be shared), made on the worker's instance.
  std::vector<std::string> refresh(threads);
  std::vector<std::string> access(threads);
  // With three URLs, workers 0, 3 and 6 use the first, 1 and 4 the second, 2 and 5 the third. The
  // sign-ins finish before the clock starts.
  for (size_t i = 0; i < threads; ++i) {
    auto answer = send("POST", urls[i % urls.size()] + "/api/auth/login",
                       {{"username", user}, {"password", "benchmark password"}, {"device_name", "bench"}});
    if (answer.status != 200) {
      std::fprintf(stderr, "sign-in failed: %d\n", answer.status);
      return 1;
    }
    core::Json body = core::parse_json(answer.body);
    refresh[i] = body["refresh_token"];
    access[i] = body["access_token"];
  }
  std::atomic<long long> failed{0};
  const double rate =
      phase == "refresh"
          ? requests_per_second(
                threads, seconds,
                [&](size_t i) {
                  auto answer =
                      send("POST", urls[i % urls.size()] + "/api/auth/refresh", {{"refresh_token", refresh[i]}});
                  if (answer.status != 200) return false;
                  core::Json body = core::parse_json(answer.body);
                  // The next step must send the token from this answer. On a failed request the
                  // step returns earlier and the old token remains.
                  refresh[i] = body["refresh_token"];
                  access[i] = body["access_token"];
                  return true;
                },
                failed)
          : requests_per_second(
                threads, seconds,
                [&](size_t i) {
                  // Sends the access token from sign-in for the whole run; this phase does not
                  // renew it.
                  return send("GET", urls[i % urls.size()] + "/api/account/devices", nullptr, access[i]).status == 200;
                },
                failed);
  // Counts the whole process from its start, so registration and the sign-ins are part of the CPU
  // figure as well as the measured phase.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time are added, whole seconds and microseconds apart: 1 s + 0 s and 700000 +
  // 600000 µs give 1 + 1.3 = 2.3 s.
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // The only output on stdout, error messages going to stderr, so a script can read the three
  // fields directly.
  std::printf("%.0f %lld %.1f\n", rate, failed.load(), cpu);
  return failed.load() ? 1 : 0;
}
