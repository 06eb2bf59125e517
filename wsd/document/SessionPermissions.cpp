/*
 * Applies the file's permissions to a session and builds the JSON that tells a WOPI client about
 * its file. The two read-only functions set the session's flags first and then send the file mode
 * from those flags, so the client sees the final state. wopiInfoJson also changes the info it is
 * given, before it reads the values that depend on those changes.
 */
#include "SessionPermissions.hpp"

#include <sstream>

#include <Poco/JSON/Parser.h>

#include "ClientSession.hpp"
#include "Log.hpp"
#include "WopiFileInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
// Only ever grants the right; for other extensions the session's flag stays as it was.
void allowCommentsForViewWithComments(ClientSession& session, const std::string& extension)
{
    if (ZORVWSD::IsViewWithCommentsFileExtension(extension))
    {
        LOG_DBG("Allow session to change comments");
        session.setAllowChangeComments(true);
    }
}
} // namespace

namespace SessionPermissions
{
bool isDocumentOwner(const std::string& userId, const std::string& ownerId)
{
    // Without the empty check, an unknown user would own a file whose owner is unknown too.
    return !userId.empty() && userId == ownerId;
}

Poco::JSON::Object::Ptr parseUserExtraInfo(const std::string& text)
{
    // Text before the first brace is dropped: for x{"a":1} parsing starts at index 1. Text behind
    // the object is not cut off here.
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos)
        return nullptr;
    const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(text.substr(brace));
    return parsed.extract<Poco::JSON::Object::Ptr>();
}

void applyWopiReadOnly(ClientSession& session, bool userCanWrite, const std::string& extension)
{
    // Both conditions must hold. A user with write permission still gets a read-only session for a
    // view-only type, though perhaps with the right to comment.
    if (userCanWrite && !ZORVWSD::IsViewFileExtension(extension))
    {
        session.setReadOnly(false);
        session.setAllowChangeComments(true);
    }
    else
    {
        LOG_DBG("Setting the session as readonly");
        session.setReadOnly(true);
        allowCommentsForViewWithComments(session, extension);
    }
    session.sendFileMode(session.isReadOnly(), session.isAllowChangeComments());
}

void applyLocalReadOnly(ClientSession& session, const std::string& extension)
{
    // For other types the read-only flag is not touched, unlike in applyWopiReadOnly, which sets
    // it on both paths.
    if (ZORVWSD::IsViewFileExtension(extension))
    {
        LOG_DBG("Setting the session as readonly");
        session.setReadOnly(true);
        allowCommentsForViewWithComments(session, extension);
    }
    session.sendFileMode(session.isReadOnly(), session.isAllowChangeComments());
}

std::string wopiInfoJson(WopiFileInfo& info, const std::string& fileName, bool tls,
                         bool documentOwner, const Poco::JSON::Object::Ptr& userExtraInfo)
{
    Poco::JSON::Object object; // keys come out sorted
    std::string origin = info.getPostMessageOrigin();
    if (!origin.empty())
    {
        if (tls && origin.compare(0, 7, "http://") == 0)
        {
            origin.replace(0, 4, "https");
            // Stored back so that later readers of info get the same origin as the client.
            info.setPostMessageOrigin(origin);
            LOG_DBG("Updating PostMessageOrigin scheme to HTTPS. Updated origin is [" << origin
                                                                                      << "].");
        }
        object.set("PostMessageOrigin", origin);
    }
    // Must come before the hide options are read below, or the client would be told of a disabled
    // print or export whose option still shows. The options are only switched on here, never off.
    if (info.getDisablePrint())
        info.setHidePrintOption(true);
    if (info.getDisableExport())
        info.setHideExportOption(true);

    object.set("BaseFileName", fileName);
    if (!info.getBreadcrumbDocName().empty())
        object.set("BreadcrumbDocName", info.getBreadcrumbDocName());
    if (!info.getTemplateSaveAs().empty())
        object.set("TemplateSaveAs", info.getTemplateSaveAs());
    if (!info.getTemplateSource().empty())
        object.set("TemplateSource", info.getTemplateSource());
    object.set("HidePrintOption", info.getHidePrintOption());
    object.set("HideSaveOption", info.getHideSaveOption());
    object.set("HideExportOption", info.getHideExportOption());
    object.set("DisablePrint", info.getDisablePrint());
    object.set("DisableExport", info.getDisableExport());
    object.set("DisableCopy", info.getDisableCopy());
    object.set("DisableInactiveMessages", info.getDisableInactiveMessages());
    object.set("DownloadAsPostMessage", info.getDownloadAsPostMessage());
    object.set("UserCanNotWriteRelative", info.getUserCanNotWriteRelative());
    object.set("EnableInsertRemoteImage", info.getEnableInsertRemoteImage());
    object.set("EnableShare", info.getEnableShare());
    object.set("HideUserList", info.getHideUserList());
    object.set("SupportsRename", info.getSupportsRename());
    object.set("UserCanRename", info.getUserCanRename());
    // Unset leaves the key out, so the client can tell a host that said nothing from one that said
    // false.
    if (info.getHideChangeTrackingControls() != WopiFileInfo::TriState::Unset)
        object.set("HideChangeTrackingControls",
                   info.getHideChangeTrackingControls() == WopiFileInfo::TriState::True);
    // Nested as an object, not as quoted text; a null pointer leaves the key out.
    if (userExtraInfo)
        object.set("UserExtraInfo", userExtraInfo);
    object.set("DocumentOwner", documentOwner);

    std::ostringstream out;
    object.stringify(out);
    return out.str();
}
} // namespace SessionPermissions
