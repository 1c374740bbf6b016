// The loopback transport's JSON configuration commands, and how they are sent
// to the service. Every text is compact JSON built by hand, members in a
// fixed order.
#pragma once

#include <string>
#include <string_view>

#include "platform/com.h"

namespace korvel::wms {

// Puts a command into the envelope that addresses the loopback transport.
std::u16string wrapLoopbackCommand(std::u16string_view command);

// Appends a JSON string value: a backslash before " and \, units below 0x20
// left out, everything else as it is.
void appendLoopbackString(std::u16string& out, std::u16string_view text);

// The unwrapped commands.
std::u16string loopbackCreateCommand(std::u16string_view name);
std::u16string loopbackRemoveCommand(std::u16string_view key);
std::u16string loopbackCapabilitiesCommand();

// Whether a response reports success: "success":true written without spaces.
bool loopbackResponseSucceeded(std::u16string_view response);

// Sends one wrapped command through fresh service objects. The result is the
// COM result of the last step that ran; `response` receives the answer text
// when one came back.
platform::HResult sendLoopbackConfig(std::u16string_view command, std::u16string* response);

// Whether the service answers the capabilities query with success.
bool serviceAnswers();

}  // namespace korvel::wms
