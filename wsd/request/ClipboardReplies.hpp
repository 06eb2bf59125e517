// The literal HTTP answers of clipboard requests. Pure: the date is passed in.
#pragma once

#include <cstddef>
#include <string>

namespace ClipboardReplies
{
/// The head of a clipboard's 200: Last-Modified, User-Agent, the body's Content-Length, an
/// octet-stream Content-Type and nosniff; the clipboard's bytes follow it.
std::string contentHead(std::size_t length, const std::string& date);

/// A 400 without reason phrase whose body is the reason.
std::string refusal(const std::string& reason, const std::string& date);

/// A session's empty answer to a request: 200 (set accepted), 400 (set refused) or 403 (copy
/// disabled); any other status is a 400.
std::string sessionAnswer(int status, const std::string& date);
} // namespace ClipboardReplies
