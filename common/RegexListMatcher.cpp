#include "RegexListMatcher.hpp"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

namespace Util
{
namespace
{
/// True when the pattern covers the whole subject, not just a prefix of it.
bool matchesWhole(const std::string& pattern, const std::string& subject)
{
    try
    {
        // Compile the entry on its own first, so that the wrapping below cannot turn
        // an invalid entry into a valid one.
        const Poco::RegularExpression plain(pattern, Poco::RegularExpression::RE_CASELESS);
        (void)plain;

        // Anchoring both ends lets the engine backtrack into a longer alternative
        // ("a|ab" must match "ab"); the \E closes a \Q the entry may have left open.
        const Poco::RegularExpression whole("(?:" + pattern + "\\E)\\z",
                                            Poco::RegularExpression::RE_CASELESS |
                                                Poco::RegularExpression::RE_ANCHORED);
        Poco::RegularExpression::Match match;
        return whole.match(subject, 0, match) > 0 && match.offset == 0 &&
               match.length == subject.size();
    }
    catch (const Poco::Exception&)
    {
        // An entry that is not a valid expression only matches literally.
        return false;
    }
}
} // namespace

bool RegexListMatcher::match(const std::string& subject) const
{
    if (!_allowByDefault && !match(_allowed, subject))
        return false;
    return !match(_denied, subject);
}

bool RegexListMatcher::match(const std::set<std::string>& list, const std::string& subject)
{
    if (list.find(subject) != list.end())
        return true;
    for (const std::string& pattern : list)
    {
        if (matchesWhole(pattern, subject))
            return true;
    }
    return false;
}
} // namespace Util
