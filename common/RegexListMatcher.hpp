// An allow list and a deny list of literal texts or case-insensitive regular expressions.
#pragma once

#include <set>
#include <string>

namespace Util
{
// Thread: filled by one thread at start-up, then read by any.
class RegexListMatcher
{
public:
    RegexListMatcher() = default;
    explicit RegexListMatcher(bool allowByDefault)
        : _allowByDefault(allowByDefault)
    {
    }
    ~RegexListMatcher() { clear(); }

    void allow(const std::string& pattern) { _allowed.insert(pattern); }

    /// Denying a text also takes it out of the allow list.
    void deny(const std::string& pattern)
    {
        _allowed.erase(pattern);
        _denied.insert(pattern);
    }

    void clear()
    {
        _allowed.clear();
        _denied.clear();
    }

    bool allowByDefault() const { return _allowByDefault; }

    /// Allowed (by default, or by the allow list) and not denied.
    bool match(const std::string& subject) const;

    /// The deny list names the subject, whatever the allow list says.
    bool denies(const std::string& subject) const { return match(_denied, subject); }

private:
    /// An entry equals the subject, or matches all of it as a regular expression.
    static bool match(const std::set<std::string>& list, const std::string& subject);

    std::set<std::string> _allowed;
    std::set<std::string> _denied;
    bool _allowByDefault = false;
};
} // namespace Util
