// The embedding host's presets for the web-client page: "ui_defaults" as the client's JSON
// object and "css_variables" as a style element on the page's root. Pure: every malformed
// piece is logged and left out, nothing throws.
#pragma once

#include <string>

namespace UiDefaults
{
/// The JSON object for "ui_defaults"; uiMode gets "classic", "notebookbar" or empty.
std::string toJSON(const std::string& uiDefaults, std::string& uiMode);

/// The style element for "css_variables".
std::string cssVarsToStyle(const std::string& cssVars);
} // namespace UiDefaults
