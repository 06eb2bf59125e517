// The web-client page's outside inputs: "ui_defaults", "css_variables" and the texts the page
// carries in its script strings and attributes.
// Input: the "ui_defaults" line, the "css_variables" line, then a value to escape.
// libFuzzer: -max_len=4096
#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "FuzzSupport.hpp"
#include "PageTemplate.hpp"
#include "UiDefaults.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const std::string uiDefaults = input.takeLine();
    const std::string cssVars = input.takeLine();
    const std::string value = input.rest();

    std::string mode;
    const std::string json = UiDefaults::toJSON(uiDefaults, mode);
    FUZZ_CHECK(mode.empty() || mode == "classic" || mode == "notebookbar");
    // Always one JSON object, placed as is into a script.
    Poco::JSON::Parser().parse(json).extract<Poco::JSON::Object::Ptr>();
    FUZZ_CHECK(json.find('<') == std::string::npos);

    const std::string style = UiDefaults::cssVarsToStyle(cssVars);
    const std::string open = "<style>:root {";
    const std::string close = "}</style>";
    FUZZ_CHECK(style.compare(0, open.size(), open) == 0);
    FUZZ_CHECK(style.size() >= open.size() + close.size());
    const std::string inner = style.substr(open.size(), style.size() - open.size() - close.size());
    FUZZ_CHECK(inner.find_first_of("<>{}\"'\\") == std::string::npos);

    const std::string script = PageTemplate::escapeScript(value);
    FUZZ_CHECK(script.find_first_of("'\"<>&\n\r") == std::string::npos);
    const std::string html = PageTemplate::escapeHtml(value);
    FUZZ_CHECK(html.find_first_of("'\"<>") == std::string::npos);
    const std::string encoded = PageTemplate::encodeValue(value);
    FUZZ_CHECK(encoded.find_first_of("'\"<>\\ \n") == std::string::npos);
    return 0;
}
