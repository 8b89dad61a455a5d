/*
 * Loads the libcurl module only when it is needed and builds a CurlEndpoint or a CurlGetter
 * through the module's exported entries. The caller owns the object, whose code lives in the
 * module. Both functions look the entry up, report why when it is absent, cast it to its declared
 * type and call it.
 */
#include "push/curl_module.h"

#include "base/program_parts.h"
#include "decoder/visible_text.h"

namespace quorvex::push {

std::unique_ptr<Endpoint> NewCurlEndpoint(const std::string& url, const std::string& token,
                                          std::string& error) {
  const ModuleEntry entry =
      LoadProgramModule(QUORVEX_CURL_MODULE, QUORVEX_MODULE_INSTALL_DIR, kNewCurlEndpointEntry);
  // A module that was found but could not give its entry reports its own error; a module not found
  // names what it is needed for.
  if (entry.address == nullptr) {
    error = entry.found ? VisibleText(entry.error)
                        : MissingModuleMessage("records are sent by", QUORVEX_CURL_MODULE);
    return nullptr;
  }
  auto* newEndpoint = reinterpret_cast<NewCurlEndpointEntry*>(entry.address);
  std::unique_ptr<Endpoint> endpoint(newEndpoint(url, token));
  // The entry returns null when the constructor threw, since it catches everything.
  if (!endpoint) error = "the HTTP client could not be started";
  return endpoint;
}

std::unique_ptr<HttpGetter> NewCurlGetter(const GetTimeouts& timeouts, std::uint64_t bodyLimit,
                                          std::string& error) {
  const ModuleEntry entry =
      LoadProgramModule(QUORVEX_CURL_MODULE, QUORVEX_MODULE_INSTALL_DIR, kNewCurlGetterEntry);
  if (entry.address == nullptr) {
    error = entry.found ? VisibleText(entry.error)
                        : MissingModuleMessage("web APIs are read by", QUORVEX_CURL_MODULE);
    return nullptr;
  }
  auto* newGetter = reinterpret_cast<NewCurlGetterEntry*>(entry.address);
  std::unique_ptr<HttpGetter> getter(newGetter(timeouts, bodyLimit));
  if (!getter) error = "the HTTP client could not be started";
  return getter;
}

}  // namespace quorvex::push
