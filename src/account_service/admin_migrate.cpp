// Moving a service from its SQLite file to PostgreSQL: every table copied, in one transaction, into a
// PostgreSQL database that holds no rows yet.
#include <iostream>

#include "account_service/admin_command.hpp"
#include "account_service/database.hpp"

namespace kivo::account_service {

namespace {

// Table and column names below come from the databases' own catalogues, never from the command line;
// they are quoted all the same.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The source's tables in the order they were made, so a table comes after those it refers to.
std::vector<std::string> source_tables(Database& source) {
  auto statement =
      source.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
  std::vector<std::string> tables;
  while (statement.step()) tables.push_back(statement.text(0));
  return tables;
}

std::vector<std::string> source_columns(Database& source, const std::string& table) {
  auto statement = source.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  statement.bind({table});
  std::vector<std::string> columns;
  while (statement.step()) columns.push_back(statement.text(0));
  return columns;
}

int migrate_sqlite_to_postgresql(AdminContext& context) {
  Database& source = context.store.db;
  if (source.engine() != Engine::Sqlite) throw UsageError("--db 须为要复制的 SQLite 数据库文件");
  const std::string target_location = context.args.required("to");
  if (!is_postgresql_location(target_location)) {
    throw UsageError("--to 须为 PostgreSQL 连接串（postgresql://…）");
  }
  // Opening migrates the target to this build's schema, the version the source was just brought to.
  Database target(target_location);
  auto source_hold = source.lock();
  const std::vector<std::string> tables = source_tables(source);
  for (const auto& table : tables) {
    auto any = target.prepare("SELECT 1 FROM " + quoted(table) + " LIMIT 1");
    if (any.step()) {
      throw std::runtime_error("目标 PostgreSQL 数据库不是空的（表 " + table +
                               " 已有数据），未复制任何内容；请指定一个新建的空数据库");
    }
  }

  Transaction transaction(target);
  long long rows = 0;
  for (const auto& table : tables) {
    const std::vector<std::string> columns = source_columns(source, table);
    std::string names;
    std::string marks;
    for (const auto& column : columns) {
      if (!names.empty()) {
        names += ", ";
        marks += ", ";
      }
      names += quoted(column);
      marks += "?";
    }
    std::string select = "SELECT " + names + " FROM " + quoted(table);
    std::string insert = "INSERT INTO " + quoted(table) + " (" + names + ") VALUES (" + marks + ")";
    auto read = source.prepare(select);
    while (read.step()) {
      std::vector<Value> values;
      values.reserve(columns.size());
      for (size_t i = 0; i < columns.size(); ++i) values.push_back(read.value(static_cast<int>(i)));
      target.run(insert, values);
      ++rows;
    }
  }
  // Numbered rows were copied with their numbers; new ones continue after the highest.
  std::vector<std::string> numbered;
  {
    auto identity = target.prepare(
        "SELECT table_name FROM information_schema.columns WHERE table_schema = current_schema() "
        "AND column_name = 'id' AND is_identity = 'YES'");
    while (identity.step()) numbered.push_back(identity.text(0));
  }
  for (const auto& table : numbered) {
    auto next = target.prepare("SELECT setval(pg_get_serial_sequence(?, 'id'), (SELECT COALESCE(MAX(id), 0) + 1 FROM " +
                               quoted(table) + "), false)");
    next.bind({quoted(table)});
    next.run();
  }
  transaction.commit();
  std::cout << "已将 " << tables.size() << " 个表共 " << rows << " 行复制到 PostgreSQL。\n"
            << "各实例请以 --db 该连接串 --service-key-file " << context.args.required("db")
            << ".key 启动（企业模型密钥由这份服务密钥封存）。\n";
  return 0;
}

}  // namespace

std::vector<AdminCommand> migrate_admin_commands() {
  return {
      {"migrate-sqlite-to-postgresql",
       "migrate-sqlite-to-postgresql --to postgresql://…（--db 为 SQLite 文件；目标须为空数据库）",
       {"to"},
       migrate_sqlite_to_postgresql},
  };
}

}  // namespace kivo::account_service
