/*
 * Builds the JSON commands for the loopback transport and sends them to the MIDI service over COM.
 * A command is made first, then put into the envelope by wrapLoopbackCommand, and only then given
 * to sendLoopbackConfig. serviceAnswers runs that whole path with a query and shows how a result
 * is judged: the COM result and the answer text must both report success.
 */
#include "portengines/wms/loopback_config.h"

#include "portengines/wms/loopback_names.h"
#include "portengines/wms/wms_interfaces.h"

namespace korvel::wms {

// The command goes in unescaped, so it must already be a complete JSON object.
std::u16string wrapLoopbackCommand(std::u16string_view command) {
  std::u16string out = u"{\"endpointTransportPluginSettings\":{\"{942BF02D-93C0-4EA8-B03E-D51156CA75E1}\":";
  out.append(command);
  out.append(u"}}");
  return out;
}

void appendLoopbackString(std::u16string& out, std::u16string_view text) {
  out.push_back(u'"');
  for (char16_t unit : text) {
    if (unit < 0x20) continue;
    // A name such as a"b is written as "a\"b", so a quote in a port name can't end the string
    // early.
    if (unit == u'"' || unit == u'\\') out.push_back(u'\\');
    out.push_back(unit);
  }
  out.push_back(u'"');
}

// Describes a pair of endpoints. For the name Synth, endpoint A is called "Synth" and endpoint B
// "Korvel: Synth". The identifiers differ only in the final a or b, which loopbackDeviceInstance
// and loopbackDevicePath add in the same way; change them together. Key and identifier skip the
// escaping because they hold only ASCII letters, digits, hyphens and braces.
std::u16string loopbackCreateCommand(std::u16string_view name) {
  const std::u16string identifier = loopbackIdentifier(name);
  std::u16string appName(kAppName);
  std::u16string out = u"{\"create\":{\"";
  out.append(loopbackKey(name));
  out.append(u"\":{\"endpointA\":{\"name\":");
  appendLoopbackString(out, name);
  out.append(u",\"description\":");
  appendLoopbackString(out, appName + u" port");
  out.append(u",\"uniqueIdentifier\":\"");
  out.append(identifier);
  out.append(u"a\"},\"endpointB\":{\"name\":");
  std::u16string nameB = appName + u": ";
  nameB.append(name);
  appendLoopbackString(out, nameB);
  out.append(u",\"description\":");
  appendLoopbackString(out, appName + u" engine side");
  out.append(u",\"uniqueIdentifier\":\"");
  out.append(identifier);
  out.append(u"b\",\"umpOnly\":true}}}}");
  return out;
}

// The key is expected with its braces, as loopbackKey returns it.
std::u16string loopbackRemoveCommand(std::u16string_view key) {
  std::u16string out = u"{\"remove\":[\"";
  out.append(key);
  out.append(u"\"]}");
  return out;
}

std::u16string loopbackCapabilitiesCommand() {
  return u"{\"transportCommand\":{\"commandName\":\"queryCapabilities\"}}";
}

bool loopbackResponseSucceeded(std::u16string_view response) {
  // 14 is the length of "success":true with its quotes, so a shorter answer can't contain it. A
  // space after the colon makes the answer count as a failure.
  return response.size() >= 14 && response.find(u"\"success\":true") != std::u16string_view::npos;
}

platform::HResult sendLoopbackConfig(std::u16string_view command, std::u16string* response) {
  auto& com = platform::com();
  IMidiTransport* transport = nullptr;
  HResult hr = com.createInstance(kClsidMidiSrvTransport, kIidMidiTransport, reinterpret_cast<void**>(&transport));
  // A success code with a null pointer is turned into an error, so callers never see success when
  // nothing was sent.
  if (platform::failed(hr) || transport == nullptr) return platform::failed(hr) ? hr : platform::kEPointer;

  IMidiConfigurationManager* manager = nullptr;
  hr = transport->activate(kIidMidiConfigurationManager, reinterpret_cast<void**>(&manager));
  if (platform::succeeded(hr) && manager == nullptr) hr = platform::kEPointer;
  if (platform::succeeded(hr)) hr = manager->initialize(&kLoopbackTransportId, nullptr, nullptr);
  if (platform::succeeded(hr)) {
    // The copy supplies the terminating null, which a string view does not guarantee.
    const std::u16string text(command);
    char16_t* answer = nullptr;
    hr = manager->updateConfiguration(text.c_str(), &answer);
    // The answer is taken and freed even when the update failed, so the caller may get a text
    // along with an error. Without an answer, response keeps its old content.
    if (answer != nullptr) {
      if (response != nullptr) response->assign(answer);
      com.taskMemFree(answer);
    }
  }
  // Runs on the failure paths as well, including a failed initialize; the manager is released
  // before the transport that produced it.
  if (manager != nullptr) {
    manager->shutdown();
    manager->Release();
  }
  transport->Release();
  return hr;
}

bool serviceAnswers() {
  std::u16string response;
  const HResult hr = sendLoopbackConfig(wrapLoopbackCommand(loopbackCapabilitiesCommand()), &response);
  return platform::succeeded(hr) && loopbackResponseSucceeded(response);
}

}  // namespace korvel::wms
