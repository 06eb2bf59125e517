#include <gtest/gtest.h>

#include <string>

#include "Anonymizer.hpp"
#include "QuerySecrets.hpp"

namespace
{
/// The text with every secret value found put between '{' and '}'.
std::string marked(const std::string& text)
{
    std::string result;
    std::size_t copied = 0;
    for (const Util::SecretSpan& span : Util::findSecretQueryValues(text))
    {
        EXPECT_LT(span.begin, span.end);
        EXPECT_LE(copied, span.begin);
        result += text.substr(copied, span.begin - copied) + '{' +
                  text.substr(span.begin, span.end - span.begin) + '}';
        copied = span.end;
    }
    return result + text.substr(copied);
}

struct Case
{
    const char* text;
    const char* expected;
};

// A WOPI URL with a token (DEEP), named as WOPISrc in a document URL with its own token
// (MID); the document URL then sits in a path, or in the WOPISrc of a further URL.
constexpr const char* DocumentInPath =
    "/zorv/https%3A%2F%2Fh%2Fdoc%3FWOPISrc%3Dhttps%253A%252F%252Fw%252Ffiles%252F2%253F"
    "access_token%253DDEEP%2526x%253D1%26access_token%3DMID%26y%3D2/ws?WOPISrc=x&access_token=OUT";
constexpr const char* DocumentInPathMarked =
    "/zorv/https%3A%2F%2Fh%2Fdoc%3FWOPISrc%3Dhttps%253A%252F%252Fw%252Ffiles%252F2%253F"
    "access_token%253D{DEEP}%2526x%253D1%26access_token%3D{MID}%26y%3D2/ws?WOPISrc=x&access_token={OUT}";
constexpr const char* DocumentInWopiSrcInPath =
    "/zorv/https%3A%2F%2Fo%2Fv%3FWOPISrc%3Dhttps%253A%252F%252Fh%252Fdoc%253FWOPISrc%253D"
    "https%25253A%25252F%25252Fw%25252Ffiles%25252F2%25253Faccess_token%25253DDEEP%252526x"
    "%25253D1%2526access_token%253DMID%2526y%253D2%26z%3D3/ws";
constexpr const char* DocumentInWopiSrcInPathMarked =
    "/zorv/https%3A%2F%2Fo%2Fv%3FWOPISrc%3Dhttps%253A%252F%252Fh%252Fdoc%253FWOPISrc%253D"
    "https%25253A%25252F%25252Fw%25252Ffiles%25252F2%25253Faccess_token%25253D{DEEP}%252526x"
    "%25253D1%2526access_token%253D{MID}%2526y%253D2%26z%3D3/ws";
} // namespace

TEST(QuerySecretsTest, ValuesAtEveryEncodingDepth)
{
    const Case cases[] = {
        { "/f?access_token=T0&x=1", "/f?access_token={T0}&x=1" },
        { "/f%3Faccess_token%3DT1%26x%3D1", "/f%3Faccess_token%3D{T1}%26x%3D1" },
        { "/f%253Faccess_token%253DT2%2526x%253D1", "/f%253Faccess_token%253D{T2}%2526x%253D1" },
        { "/f%25253Faccess_token%25253DT3%252526x", "/f%25253Faccess_token%25253D{T3}%252526x" },
        // Lower-case digits, names in any case.
        { "/f%253faccess_token%253dT2%2526x", "/f%253faccess_token%253d{T2}%2526x" },
        { "/f?Access_Header=H&x", "/f?Access_Header={H}&x" },
        // The end of an enclosing query ends a deeper value too, its own '&' does not end a
        // shallower one.
        { "a%3Dh%253Faccess_token%253Dxyz%26b%3D2", "a%3Dh%253Faccess_token%253D{xyz}%26b%3D2" },
        { "a%253Faccess_token%253Dxyz&b=2", "a%253Faccess_token%253D{xyz}&b=2" },
        { "/v?access_token=A%26B%2526C&n=1", "/v?access_token={A%26B%2526C}&n=1" },
        { "/v%3Faccess_token%3DA%2526B%26n", "/v%3Faccess_token%3D{A%2526B}%26n" },
        { DocumentInPath, DocumentInPathMarked },
        { DocumentInWopiSrcInPath, DocumentInWopiSrcInPathMarked },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, marked(c.text)) << c.text;
}

TEST(QuerySecretsTest, WhereNamesCountAndValuesEnd)
{
    const Case cases[] = {
        // Separators before a name: start, '?', '&', '=', a blank, encoded '?', '&', '='.
        { "access_token=a", "access_token={a}" },
        { "q=access_token%3Db%26z", "q=access_token%3D{b}%26z" },
        { "load access_token=c lang=de", "load access_token={c} lang=de" },
        { "x%26access_token%3Dd", "x%26access_token%3D{d}" },
        { "x%253Daccess_token%253De", "x%253Daccess_token%253D{e}" },
        // Not a parameter: a longer name, a name inside another, a path segment, no value.
        { "/f?access_token_ttl=0&my_access_token=1", "/f?access_token_ttl=0&my_access_token=1" },
        { "/h/access_token=1", "/h/access_token=1" },
        { "/h%2Faccess_token%3D1", "/h%2Faccess_token%3D1" },
        { "/f?access_token=&x=1", "/f?access_token=&x=1" },
        { "/f?access_token", "/f?access_token" },
        { "/f?access_token%41=1", "/f?access_token%41=1" },
        { "/f?access_", "/f?access_" },
        // A token ends at a blank, a line end, a quote or a fragment; header lines go on.
        { "\"/f?access_token=abc\" 200", "\"/f?access_token={abc}\" 200" },
        { "/f?access_token=abc\nnext", "/f?access_token={abc}\nnext" },
        { "/f?access_token=abc#top", "/f?access_token={abc}#top" },
        { "/f?access_header=Authorization: Bearer X#f", "/f?access_header={Authorization: Bearer X}#f" },
        // A URL may hold "'" raw, so a single-quoted attribute's closing quote is hidden too.
        { "<a href='/f?access_token=t'>", "<a href='/f?access_token={t'}>" },
        // Two in a row, both found.
        { "?access_token=1&access_header=2", "?access_token={1}&access_header={2}" },
        // A clipboard URL's key, plain or encoded whole; a longer name or one inside another
        // is none.
        { "/zorv/clipboard?WOPISrc=w&ViewId=2&Tag=0123abcd&x",
          "/zorv/clipboard?WOPISrc=w&ViewId=2&Tag={0123abcd}&x" },
        { "http%3A%2F%2Fh%2Fzorv%2Fclipboard%3FViewId%3D2%26Tag%3Dfeed",
          "http%3A%2F%2Fh%2Fzorv%2Fclipboard%3FViewId%3D2%26Tag%3D{feed}" },
        { "?tags=1&stag=2&etag=3", "?tags=1&stag=2&etag=3" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, marked(c.text)) << c.text;
}

TEST(QuerySecretsTest, EncodingsBeyondTheBoundAreHiddenToTheNextDelimiter)
{
    const auto encoded = [](int depth, const char* digits)
    {
        std::string text = "%";
        for (int i = 0; i < depth; ++i)
            text += "25";
        return text + digits;
    };
    const int bound = Util::MaxSecretEncodingDepth;

    // At the bound it is still read exactly; beyond it, all of it is taken as the value.
    const std::string atBound =
        "?access_token" + encoded(bound, "3D") + "V" + encoded(bound - 1, "26") + "n";
    EXPECT_EQ("?access_token" + encoded(bound, "3D") + "{V}" + encoded(bound - 1, "26") + "n",
              marked(atBound));
    const std::string beyond = "?access_token" + encoded(bound + 1, "3D") + "V&n=1";
    EXPECT_EQ("?access_token{" + encoded(bound + 1, "3D") + "V}&n=1", marked(beyond));

    // A long run of encoded characters is one value.
    std::string runs = "?access_token%3D";
    for (int i = 0; i < 100000; ++i)
        runs += "%2525";
    EXPECT_EQ(1u, Util::findSecretQueryValues(runs).size());
}

TEST(QuerySecretsTest, LogFormMasksEachValue)
{
    EXPECT_EQ("/zorv/https%3A%2F%2Fh%2Fdoc%3FWOPISrc%3Dhttps%253A%252F%252Fw%252Ffiles%252F2%253F"
              "access_token%253D<hidden>%2526x%253D1%26access_token%3D<hidden>%26y%3D2/ws"
              "?WOPISrc=x&access_token=<hidden>",
              Util::hideSecretQueryValues(DocumentInPath));
    EXPECT_EQ("/plain?x=1", Util::hideSecretQueryValues("/plain?x=1"));
}

TEST(QuerySecretsTest, CookiesForTheHostAndProxyAccessIds)
{
    const Case cases[] = {
        // The cookies a client hands over for its host, plain and nested in a document URL.
        { "/f?access_token=t&reuse_cookies=sid=C1:lang=en&x=1",
          "/f?access_token={t}&reuse_cookies={sid=C1:lang=en}&x=1" },
        { "/f%3Freuse_cookies%3Dsid%253DC2%253Alang%253Den%26x%3D1",
          "/f%3Freuse_cookies%3D{sid%253DC2%253Alang%253Den}%26x%3D1" },
        { "/zorv/h%3A%2F%2Fw%2Ff%3Freuse_cookies%3Dsid%253DC3/ws?WOPISrc=w",
          "/zorv/h%3A%2F%2Fw%2Ff%3Freuse_cookies%3D{sid%253DC3}/ws?WOPISrc=w" },
        { "[reuse_cookies] = [sid=C4]", "[reuse_cookies] = [sid=C4]" },
        { "?REUSE_COOKIES=C5 next", "?REUSE_COOKIES={C5} next" },
        { "?my_reuse_cookies=kept", "?my_reuse_cookies=kept" },
        // The proxy transport's access id: the segment between "/ws/" and its command.
        { "/zorv/file%3A%2F%2F%2Fd%2Fa.odt/ws/0123abcd/wait/3",
          "/zorv/file%3A%2F%2F%2Fd%2Fa.odt/ws/{0123abcd}/wait/3" },
        { "POST /zorv/h%3A%2F%2Fw%2Ff%3Faccess_token%3DT/ws/feed/write/1 HTTP/1.1",
          "POST /zorv/h%3A%2F%2Fw%2Ff%3Faccess_token%3D{T}/ws/{feed}/write/1 HTTP/1.1" },
        // Not the transport's form: no segment after it, or an empty one.
        { "/zorv/f/ws?WOPISrc=w", "/zorv/f/ws?WOPISrc=w" },
        { "/zorv/f/ws/", "/zorv/f/ws/" },
        { "/zorv/f/ws//open", "/zorv/f/ws//open" },
        { "/zorv/f/ws/last", "/zorv/f/ws/last" },
        { "/vistrel/news/x.js", "/vistrel/news/x.js" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, marked(c.text)) << c.text;

    for (const char* name : { "access_token", "Access_Header", "tag", "reuse_cookies" })
        EXPECT_TRUE(Util::isSecretQueryName(name)) << name;
    for (const char* name : { "access", "tags", "cookies", "" })
        EXPECT_FALSE(Util::isSecretQueryName(name)) << name;
}
