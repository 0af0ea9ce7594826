#pragma once
// The database a test's service runs on. The suite runs twice: on SQLite files, and (its ctest names
// starting "postgresql.") on a PostgreSQL server the ctest fixture started, where each test gets a
// database of its own, dropped at its end.
#include <gtest/gtest.h>
#ifdef KIVO_HAS_POSTGRESQL
#include <libpq-fe.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/random.hpp"

namespace kivo::account_service::testing {

// The server's connection string without a database name, when this run is on PostgreSQL.
inline std::optional<std::string> postgresql_server() {
#ifndef KIVO_HAS_POSTGRESQL
  return std::nullopt;  // a build without PostgreSQL runs the SQLite suite only
#else
  const char* file = std::getenv("KIVO_TEST_POSTGRESQL_FILE");
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
#endif
}

// The PostgreSQL run without a server: PostgreSQL is not installed here. Skipped, except under CI, where
// the fixture that starts the server has already failed.
inline bool postgresql_missing() {
  std::optional<std::string> server = postgresql_server();
  return server && server->empty() && !std::getenv("CI");
}

// Runs one statement on the server's maintenance database; "" or the server's error.
inline std::string postgresql_admin([[maybe_unused]] const std::string& server,
                                    [[maybe_unused]] const std::string& sql) {
#ifndef KIVO_HAS_POSTGRESQL
  return "no PostgreSQL in this build";
#else
  PGconn* conn = PQconnectdb((server + "/postgres").c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
      error = PQresultErrorMessage(result);
    }
    PQclear(result);
  }
  PQfinish(conn);
  return error;
#endif
}

class TestDatabase {
 public:
  // `file`: the SQLite file's name in `dir`.
  TestDatabase(const std::filesystem::path& dir, const std::string& file) : dir_(dir) {
    server_ = postgresql_server();
    if (!server_) {
      location_ = (dir / file).string();
      return;
    }
    if (server_->empty()) {
      ADD_FAILURE() << "the PostgreSQL run found no server (is PostgreSQL installed?)";
      location_ = (dir / file).string();
      server_.reset();
      return;
    }
    name_ = "kivo_test_" + core::new_id();
    std::string error = postgresql_admin(*server_, "CREATE DATABASE " + name_);
    if (!error.empty()) ADD_FAILURE() << "CREATE DATABASE: " << error;
    location_ = *server_ + "/" + name_;
  }
  ~TestDatabase() {
    if (server_) postgresql_admin(*server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool postgresql() const { return server_.has_value(); }

  // Everything the database holds at rest, to search for what must not be stored: the SQLite file and
  // its write-ahead log, or on PostgreSQL every row of every table as text.
  std::string stored_bytes() const {
    std::string bytes;
    if (!postgresql()) {
      for (const char* suffix : {"", "-wal"}) {
        std::ifstream file(location_ + suffix, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      }
      return bytes;
    }
#ifdef KIVO_HAS_POSTGRESQL
    PGconn* conn = PQconnectdb(location_.c_str());
    PGresult* tables = PQexec(conn, "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()");
    for (int i = 0; i < PQntuples(tables); ++i) {
      std::string sql = "SELECT t::text FROM \"" + std::string(PQgetvalue(tables, i, 0)) + "\" t";
      PGresult* rows = PQexec(conn, sql.c_str());
      for (int row = 0; row < PQntuples(rows); ++row) bytes += std::string(PQgetvalue(rows, row, 0)) + "\n";
      PQclear(rows);
    }
    PQclear(tables);
    PQfinish(conn);
#endif
    return bytes;
  }
  // Ends every connection the server has to this database, as a restart of the server does; false
  // on SQLite, which has no server.
  bool end_connections() {
    if (!server_) return false;
    std::string error =
        postgresql_admin(*server_, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
                                       "' AND pid <> pg_backend_pid()");
    EXPECT_EQ(error, "");
    return true;
  }

  // What --db names.
  const std::string& location() const { return location_; }
  // The service key file: beside the SQLite file, or given explicitly for PostgreSQL.
  std::string service_key_file() const { return postgresql() ? (dir_ / "service.key").string() : location_ + ".key"; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> server_;
  std::string name_;
  std::string location_;
};

}  // namespace kivo::account_service::testing
