/*
 * Serves a templated page: it reads the request's form, cookies and query together with the
 * configuration, fills the page's placeholders and sends the result with its security headers.
 * preprocessFile drives this, and readInputs gathers nearly all the values into one
 * PageTemplate::Inputs that is not changed afterwards. The frame ancestors computed there go both
 * to the template and to the Content-Security-Policy header. The page must be filled before the
 * head is built, because the head states its length.
 */
#include "FileServer.hpp"

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>

#include "Log.hpp"
#include "PageSecurity.hpp"
#include "PageTemplate.hpp"
#include "RequestDetails.hpp"
#include "ServerURL.hpp"
#include "Storage.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
// T follows from the default's type unless it is named, so the default also decides how the
// configured text is parsed.
template <typename T> T config(const std::string& key, const T& def)
{
    return ZORVWSD::getConfigValue<T>(key, def);
}

std::string configText(const std::string& key, const char* def)
{
    return ZORVWSD::getConfigValue<std::string>(key, def);
}

/// Read on the first templated request and kept: later configuration changes are not seen.
bool hexifyEmbeddedUrls()
{
    // The lambda runs once, when the static is initialised. A configuration error is turned into
    // false here, so it neither fails the request nor causes another attempt on the next one.
    static const bool hexify = []
    {
        try
        {
            return ZORVWSD::getConfigValue<bool>("hexify_embedded_urls", false);
        }
        catch (const std::exception&)
        {
            return false;
        }
    }();
    return hexify;
}

// A URL that cannot be parsed yields the same empty host as a URL without one.
std::string hostOf(const std::string& url)
{
    try
    {
        return Poco::URI(url).getHost();
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

/// The host of the first "WOPISrc" query parameter; empty when there is none.
std::string wopiSrcHost(const Poco::Net::HTTPRequest& request)
{
    try
    {
        // getQueryParameters returns its list by value, so the loop does not depend on the
        // temporary URI.
        for (const auto& [name, value] : Poco::URI(request.getURI()).getQueryParameters())
        {
            if (name != "WOPISrc")
                continue;
            std::string decoded;
            Poco::URI::decode(value, decoded);
            // The first WOPISrc decides even when no host can be read from it; later ones are not
            // tried.
            return hostOf(decoded);
        }
    }
    catch (const std::exception&)
    {
    }
    return std::string();
}

// Collects the key pinning options as configured; whether they lead to a header is left to
// PageSecurity::publicKeyPins.
PageSecurity::PinSettings pinSettings()
{
    PageSecurity::PinSettings pins;
    pins.enabled = config<bool>("ssl.hpkp[@enable]", false);
    const Poco::Util::AbstractConfiguration& conf = Poco::Util::Application::instance().config();
    // Pins are read by index until the first gap: with entries 0, 1 and 3 only the first two are
    // taken.
    for (int i = 0;; ++i)
    {
        const std::string key = "ssl.hpkp.pins.pin[" + std::to_string(i) + ']';
        if (!conf.has(key))
            break;
        pins.pins.push_back(conf.getString(key, ""));
    }
    pins.maxAgeEnabled = config<bool>("ssl.hpkp.max_age[@enable]", false);
    pins.maxAge = configText("ssl.hpkp.max_age", "");
    pins.reportUriEnabled = config<bool>("ssl.hpkp.report_uri[@enable]", false);
    pins.reportUri = configText("ssl.hpkp.report_uri", "");
    pins.reportOnly = config<bool>("ssl.hpkp[@report_only]", false);
    return pins;
}

PageTemplate::Inputs readInputs(const Poco::Net::HTTPRequest& request,
                                const RequestDetails& requestDetails,
                                const Poco::Net::HTMLForm& form, const ServerURL& serverURL)
{
    PageTemplate::Inputs in;
    in.proxied = requestDetails.isProxy();
    // A field missing from the form reads as empty, the same as one sent empty.
    in.accessToken = form.get("access_token", "");
    in.accessTokenTtl = form.get("access_token_ttl", "");
    in.accessHeader = form.get("access_header", "");
    in.uiDefaults = form.get("ui_defaults", "");
    in.cssVariables = form.get("css_variables", "");
    in.postMessageOrigin = form.get("postmessage_origin", "");
    in.theme = form.get("theme", "");
    in.lang = requestDetails.getParam("lang");
    Poco::Net::NameValueCollection cookies;
    request.getCookies(cookies);
    for (const auto& [name, value] : cookies)
        in.cookies.emplace_back(name, value);
    in.hostUrl = serverURL.webSocketUrl();
    in.serviceRoot = serverURL.pathPrefix();

    std::string version;
    // Only the hash is kept; the version string is needed just to make the call.
    Util::getVersionInfo(version, in.versionHash);
    in.protocolDebug = config<bool>("logging.protocol", false);
    in.hexifyUrls = hexifyEmbeddedUrls();
    in.documentSigningUrl = configText("per_document.document_signing_url", "");
    in.vistrelLogging = configText("vistrel_logging", "false");
    in.groupDownloadAs = configText("per_view.group_download_as", "false");
    in.outOfFocusTimeoutSecs = configText("per_view.out_of_focus_timeout_secs", "60");
    in.idleTimeoutSecs = configText("per_view.idle_timeout_secs", "900");
    in.welcomeEnabled = config<bool>("welcome.enable", false);
    in.welcomeButton = config<bool>("welcome.enable_button", false);
    in.configuredUiMode = configText("user_interface.mode", "classic");
    in.useIntegrationTheme = config<bool>("user_interface.use_integration_theme", true);
    // Needs in.hostUrl, so it must come after that assignment. The host check is passed in as a
    // function, which lets PageSecurity ask about a host without knowing the storage layer.
    in.frameAncestors = PageSecurity::frameAncestors(
        configText("net.frame_ancestors", ""), hostOf(in.hostUrl), wopiSrcHost(request),
        [](const std::string& host) { return StorageBase::allowedWopiHost(host); });
    return in;
}
} // namespace

void FileServerRequestHandler::preprocessFile(const Poco::Net::HTTPRequest& request,
                                              const RequestDetails& requestDetails,
                                              Poco::MemoryInputStream& message,
                                              const std::shared_ptr<StreamSocket>& socket,
                                              const std::string& path)
{
    LOG_DBG("Preprocessing file: " << path);
    const std::string page = getUncompressedFile(path);

    // The form takes fields from the query string as well as from a POST body, which is why a
    // token can turn up on a GET.
    const Poco::Net::HTMLForm form(request, message);
    const ServerURL serverURL(requestDetails.getHostUntrusted(), requestDetails.getProxyPrefix());
    const PageTemplate::Inputs in = readInputs(request, requestDetails, form, serverURL);
    // The access token and access header are deliberately absent from these traces, as they are
    // credentials.
    LOG_TRC("ui_defaults=" << in.uiDefaults);
    LOG_TRC("css_variables=" << in.cssVariables);
    LOG_TRC("postmessage_origin" << in.postMessageOrigin);
    LOG_TRC("theme=" << in.theme);

    // A token in a URL can end up in histories and logs, so any method but POST, HEAD included,
    // gets a 400 before the template is filled. Without a token every method passes this check.
    if (!in.accessToken.empty() && request.getMethod() != Poco::Net::HTTPRequest::HTTP_POST)
    {
        LOG_ERR("Refusing the page: its access token was not passed by POST.");
        sendError(400, request, socket, "400 - Bad Request!", "You are unable to access");
        return;
    }

    const std::string filled = PageTemplate::fill(page, PageTemplate::placeholders(in));
    const std::string policy = PageSecurity::contentSecurityPolicy(
        configText("per_document.document_signing_url", ""), in.hostUrl, in.frameAncestors);
    // TLS ended by a proxy in front counts as well, since the browser then still sees an encrypted
    // connection.
    const bool tls = ZORVWSD::SSLEnabled.get() || ZORVWSD::SSLTermination.get();
    const std::string pins = PageSecurity::publicKeyPins(tls, pinSettings());
    const std::string date = Util::getHttpTimeNow();

    const bool head = request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
    // A HEAD answer carries the full page's length but no body. The extra CRLF is the empty line
    // that ends the head.
    socket->send(PageTemplate::headerText(date, in.versionHash, filled.size(), policy, pins)
                 + "\r\n" + (head ? std::string() : filled));
    LOG_DBG("Sent file: " << path);
}
