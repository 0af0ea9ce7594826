#pragma once
// Field rules shared by the route families.
#include <string>

#include "account_service/api.hpp"
#include "account_service/user_store.hpp"

namespace kivo::account_service {

inline constexpr size_t PASSWORD_MIN_CHARS = 10;
inline constexpr size_t PASSWORD_MAX_CHARS = 128;
inline constexpr size_t USERNAME_MIN_CHARS = 3;
inline constexpr size_t USERNAME_MAX_CHARS = 32;
inline constexpr size_t DISPLAY_NAME_MAX_CHARS = 64;
inline constexpr size_t DEVICE_NAME_MAX_CHARS = 100;
inline constexpr size_t DEVICE_ID_MIN_CHARS = 16;
inline constexpr size_t DEVICE_ID_MAX_CHARS = 128;
inline constexpr const char* DEFAULT_DEVICE_NAME = "未命名设备";

// Trimmed; letters and digits of any script plus "_", "." and "-". Problems go to the reader.
std::string read_new_username(BodyReader& reader);
void check_new_password(BodyReader& reader, const std::optional<std::string>& password);
// Trimmed, blanks and control characters folded to single spaces, cut to its limit; "" when absent.
std::string read_device_name(BodyReader& reader);
// The client's identifier of the device it runs on, or "" when absent or too short to be unguessable.
std::string read_device_id(BodyReader& reader);
// The three consents and their version; the user agreement and the privacy policy must be accepted.
LegalAcceptance read_legal_acceptance(BodyReader& reader);
// A password or user name given for a new account, checked outside a request (admin commands).
// Returns the first problem as text, "" when fine.
std::string username_problem(const std::string& username);
std::string password_problem(const std::string& password);

}  // namespace kivo::account_service
