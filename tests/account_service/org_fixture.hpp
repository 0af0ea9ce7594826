#pragma once
// Organisations on the real service: people signed up over HTTP and placed in organisations through the
// store, as the admin commands do.
#include <string>

#include "account_service/org_store.hpp"
#include "service_fixture.hpp"

namespace kivo::account_service::testing {

struct Person {
  std::string id;
  std::string token;
  std::string username;
};

class OrgTest : public ServiceTest {
 protected:
  static constexpr const char* AT = "2027-01-01T00:00:00+00:00";

  OrgRecord make_org(const std::string& name) { return store().orgs.create(name, AT); }

  // Signs up `username`; with an organisation, adds them in `role`.
  Person person(const std::string& username, const OrgRecord* org = nullptr, const std::string& role = ROLE_MEMBER) {
    core::Json answer = sign_up(username);
    Person out{answer["user"]["id"], answer["access_token"], username};
    if (org) store().orgs.add_member(org->id, out.id, role, AT);
    return out;
  }

  Answer get(const std::string& path, const Person& who) { return call("GET", path, nullptr, who.token); }
  Answer send(const std::string& method, const std::string& path, const core::Json& body, const Person& who) {
    return call(method, path, body, who.token);
  }
};

}  // namespace kivo::account_service::testing
