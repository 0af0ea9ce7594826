// Login latency and refresh throughput of the account service on loopback, each printed beside its peer
// figure from the same run: login beside one bare argon2id hash with the same parameters, refresh beside
// the HTTP frame's own ceiling (an unknown path answered 404 by the same server).
//
//   kivo_bench_account [--threads N] [--seconds S] [--logins N]
// argon2 parameters: the service defaults, or KIVO_ARGON2_TIME_COST / _MEMORY_KIB / _PARALLELISM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "account_service/cli_args.hpp"
#include "account_service/service_host.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/random.hpp"

using namespace kivo;
using namespace kivo::account_service;
using Steady = std::chrono::steady_clock;

namespace {

// Runs the account service inside this process, registers one user, then measures in a fixed
// order: bare hashes, sequential logins, refresh chains, plain 404 answers. Latencies are gathered
// one request at a time and reduced by summarise, while both throughput figures come from
// requests_per_second, which drives one step function per thread. The token list is shared by the
// refresh workers, each keeping to its own element. Failed logins add to the exit code and failed
// throughput requests set it, so the figures are still printed when some requests fail.
double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

struct Summary {
  double median = 0, p95 = 0, mean = 0;
};

// Takes the values by copy because it sorts them. The median is the element at size / 2, so 20
// values give index 10, the upper of the two middle ones. For p95, 20 * 95 / 100 = 19, which with
// the default 20 logins is simply the slowest one. An empty list gives zeros instead of a division
// by zero.
Summary summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.median = values[values.size() / 2];
  s.p95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
  for (double v : values) s.mean += v;
  s.mean /= static_cast<double>(values.size());
  return s;
}

core::HttpResponse send(const std::string& method, const std::string& url, const core::Json& body) {
  core::HttpRequest request;
  request.method = method;
  request.url = url;
  // A null body means a request without content: neither a body nor a Content-Type header is set,
  // which is how the GET calls use it.
  if (!body.is_null()) {
    request.body = body.dump();
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  }
  request.total_timeout = std::chrono::milliseconds(15000);
  return core::http_request(request);
}

core::Json sign_in_body(const std::string& user) {
  return {{"username", user}, {"password", "benchmark password"}, {"device_name", "bench"}};
}

// Runs `threads` workers for `seconds`; each worker's step returns false on a failed request.
double requests_per_second(int threads, double seconds, const std::function<std::function<bool()>(int)>& make_step,
                           long long& failures) {
  std::atomic<long long> done{0};
  std::atomic<long long> failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::function<bool()>> steps;
  // Steps are built before the clock starts and before any thread exists, so the vector no longer
  // grows while workers index into it.
  for (int i = 0; i < threads; ++i) steps.push_back(make_step(i));
  auto start = Steady::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // The index is captured by value because the loop variable changes while the thread is
    // starting.
    workers.emplace_back([&, i] {
      while (!stop.load()) {
        if (steps[static_cast<size_t>(i)]()) {
          done.fetch_add(1);
        } else {
          failed.fetch_add(1);
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // The flag is read only between steps, so a request in flight is finished and still counted.
  stop.store(true);
  for (auto& worker : workers) worker.join();
  failures = failed.load();
  // Elapsed time is read after the joins, so it covers those last requests too. With 600 successes
  // and a slowest worker ending at 3.2 s of a 3 s run, the rate is 600 / 3.2 = 187.5.
  return static_cast<double>(done.load()) / (ms_since(start) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> raw(argv + 1, argv + argc);
  CliArgs args(raw, {});
  int threads = static_cast<int>(args.number("threads", 4, 1, 64));
  double seconds = args.real("seconds", 3, 0.1);
  int logins = static_cast<int>(args.number("logins", 20, 1, 1000));

  // A new id in the name gives each run its own empty database, so the fixed user name can be
  // registered every time.
  auto dir = std::filesystem::temp_directory_path() / ("kivo-account-bench-" + core::new_id());
  ServiceOptions options;
  options.db_path = (dir / "accounts.db").string();
  options.base_path = "/kivo";
  options.argon2 = argon2_params_from_env();
  options.log_requests = false;
  options.login_limit.max_failures = 0;
  int code = 0;
  {
    ServiceHost host(options, "127.0.0.1", 0);
    host.start();
    const std::string base = host.base_url();
    const Argon2Params& p = options.argon2;
    std::printf("argon2id parameters: t=%u, m=%u KiB, p=%u; %d client threads, %.1f s per throughput run\n",
                p.time_cost, p.memory_kib, p.parallelism, threads, seconds);

    // Peer of the login figure: the bare hash, same parameters, no HTTP and no database.
    PasswordHasher hasher(p, 1);
    std::vector<double> hash_ms;
    // At most ten hashes are timed however many logins are asked for; only their median is
    // printed.
    for (int i = 0; i < std::min(logins, 10); ++i) {
      auto start = Steady::now();
      (void)hasher.hash("benchmark password");
      hash_ms.push_back(ms_since(start));
    }

    // Registration reuses the sign-in fields and adds the consents and the legal version. It has
    // to succeed first, as every later login uses this account.
    core::Json reg = sign_in_body("bench-user");
    reg["accepted_user_agreement"] = true;
    reg["accepted_privacy_policy"] = true;
    reg["legal_version"] = CURRENT_LEGAL_VERSION;
    if (send("POST", base + "/api/auth/register", reg).status != 201) {
      std::fprintf(stderr, "registration failed\n");
      return 1;
    }
    std::vector<double> login_ms;
    for (int i = 0; i < logins; ++i) {
      auto start = Steady::now();
      auto answer = send("POST", base + "/api/auth/login", sign_in_body("bench-user"));
      login_ms.push_back(ms_since(start));
      // A failed login keeps its time in the sample and is counted in the exit code.
      if (answer.status != 200) ++code;
    }
    Summary login = summarise(login_ms);
    Summary hash = summarise(hash_ms);
    std::printf("login latency:       median %.1f ms, p95 %.1f ms, mean %.1f ms (%d logins)\n", login.median, login.p95,
                login.mean, logins);
    std::printf("  peer, argon2id hash alone: median %.1f ms\n", hash.median);

    // One sign-in per worker: a refresh chain cannot be shared, each answer carries the next token.
    std::vector<std::string> tokens;
    for (int i = 0; i < threads; ++i) {
      auto answer = send("POST", base + "/api/auth/login", sign_in_body("bench-user"));
      tokens.push_back(core::parse_json(answer.body)["refresh_token"].get<std::string>());
    }
    long long refresh_failures = 0;
    double refresh_rate = requests_per_second(
        threads, seconds,
        [&](int i) {
          // The worker number is copied since the factory's parameter is gone once the factory
          // returns; the tokens and base address outlive the run and stay references.
          return [&, i]() {
            auto answer = send("POST", base + "/api/auth/refresh",
                               {{"refresh_token", tokens[static_cast<size_t>(i)]}, {"device_name", "bench"}});
            if (answer.status != 200) return false;
            // The new token replaces the spent one before the next step. After a failure the old
            // token stays and is sent again.
            tokens[static_cast<size_t>(i)] = core::parse_json(answer.body)["refresh_token"].get<std::string>();
            return true;
          };
        },
        refresh_failures);
    long long frame_failures = 0;
    // Here a 404 is the success case, and the worker number is ignored because these requests
    // carry no state.
    double frame_rate = requests_per_second(
        threads, seconds, [&](int) { return [&]() { return send("GET", base + "/api/none", nullptr).status == 404; }; },
        frame_failures);
    std::printf("refresh throughput:  %.0f requests/s (%lld failed)\n", refresh_rate, refresh_failures);
    std::printf("  peer, same server answering 404: %.0f requests/s (%lld failed)\n", frame_rate, frame_failures);
    if (refresh_failures || frame_failures) code = 1;
    host.stop();
  }
  std::error_code ec;
  // Runs after the block has destroyed the host, which used the database in this directory. The
  // error_code form keeps a failed removal from throwing.
  std::filesystem::remove_all(dir, ec);
  // The failure count is folded to 1, since an exit status keeps only eight bits and 256 failed
  // logins would otherwise read as success.
  return code ? 1 : 0;
}
