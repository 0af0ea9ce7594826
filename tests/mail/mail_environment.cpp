// The mail tests share one Dovecot (started by the first test that needs it, see shared_mail_servers);
// it is stopped once every test has run.
#include <gtest/gtest.h>

#include "mail/mail_servers.hpp"

namespace {

class MailEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { kivo::mail::testing::release_shared_mail_servers(); }
};

[[maybe_unused]] ::testing::Environment* const MAIL_ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new MailEnvironment);

}  // namespace
