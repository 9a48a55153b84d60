// String constants shared by both deliverables.
#pragma once

namespace vantrel {

inline constexpr const char* ZMQ_HOST = "127.0.0.1";
inline constexpr const char* ZMQ_TCP = "tcp";
inline constexpr const char* ZMQ_APP_TO_DRIVER_PORT = "52237";
inline constexpr const char* ZMQ_DRIVER_TO_APP_PORT = "52236";
inline constexpr const char* ZMQ_DRIVER_CONFIG_PORT = "52238";
inline constexpr const char* ZMQ_APP_CONFIG_PORT = "52239";
// Subscribers dial ZMQ_HOST from this loopback address: a connection from it never meets itself,
// and its source port (also one left behind by a closed connection) never holds a port of
// ZMQ_HOST against its owner's bind.
inline constexpr const char* ZMQ_DIAL_HOST = "127.0.0.2";

// The DEVICE header of published frames and the application-data folder's name.
inline constexpr const char* PRODUCT_FOLDER = "Vantrel";

// Program only.
inline constexpr const char* FONTS_FOLDER = "fonts";
inline constexpr const char* FONT_FILE = "Roboto-Medium.ttf";
inline constexpr const char* ACTIVITY_LOG_FILE = "ActivityLog.txt";
inline constexpr const char* CURVES_FILE = "Curves.txt";
inline constexpr const char* PROFILES_FILE = "Profiles.txt";

}  // namespace vantrel
