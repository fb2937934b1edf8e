/* lang.cpp -- the user's language and charset, read from the locale's names
 *
 * Both come from the names in the environment, since the locales they name are
 * often not installed (ja_JP.UTF-8 on a machine that has only C and C.UTF-8).
 * The C locale (C, POSIX, or nothing set) stands for a UTF-8 terminal and the
 * program's own Japanese texts; HXI_CHARSET and HXI_LANG override either.
 */
#include "host/hostint.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <langinfo.h>

/* The value of the first of the variables NAMES that is set and not empty. */
static const char *first_set(std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        const char *v = getenv(n);
        if (v && *v)
            return v;
    }
    return nullptr;
}

/* 1 for a name of the C locale: "C", "POSIX", "C.UTF-8", "C.utf8", "C@x". */
static int c_name(const char *v)
{
    return !strcmp(v, "POSIX") || (v[0] == 'C' && (v[1] == 0 || v[1] == '.' || v[1] == '@'));
}

/* 1 when codeset name CS (up to its end or '@') is WANT, written in lower case
   without '-' and '_': "UTF-8", "utf8" and "Utf_8" are all "utf8". */
static int cs_is(const char *cs, const char *want)
{
    char n[16];
    size_t k = 0;
    for (const char *p = cs; *p && *p != '@'; p++) {
        if (*p == '-' || *p == '_')
            continue;
        if (k + 1 >= sizeof n)
            return 0;
        n[k++] = (char)(*p >= 'A' && *p <= 'Z' ? *p | 0x20 : *p);
    }
    n[k] = 0;
    return strcmp(n, want) == 0;
}

/* 1 when locale name NAME names UTF-8 as its codeset ("ja_JP.UTF-8"). */
static int utf8_name(const char *name)
{
    const char *dot = strchr(name, '.');
    return dot && cs_is(dot + 1, "utf8");
}

int hi_user_utf8(void)
{
    const char *force = getenv("HXI_CHARSET");
    if (force && cs_is(force, "utf8"))
        return 1;
    if (force && (cs_is(force, "cp932") || cs_is(force, "sjis") || cs_is(force, "shiftjis")))
        return 0;
    const char *name = first_set({"LC_ALL", "LC_CTYPE", "LANG"});
    /* a name of the C locale or of a UTF-8 codeset tells without the locale
       (whose loading reads the alias file and the locale's own files); the
       program uses no function that depends on LC_CTYPE */
    if (!name || c_name(name) || utf8_name(name))
        return 1;
    if (const char *got = setlocale(LC_CTYPE, "")) {
        const char *cs = nl_langinfo(CODESET);
        return (cs && cs_is(cs, "utf8")) || c_name(got);
    }
    /* not installed: the name itself tells */
    return !name || c_name(name) || utf8_name(name);
}

/* The language of locale name NAME: ja* and the C locale Japanese. */
static int lang_of(const char *name)
{
    return (!strncmp(name, "ja", 2) || c_name(name)) ? H_LANG_JA : H_LANG_EN;
}

int h_lang(void)
{
    const char *force = getenv("HXI_LANG");
    if (force && !strcmp(force, "ja"))
        return H_LANG_JA;
    if (force && !strcmp(force, "en"))
        return H_LANG_EN;
    const char *locale = first_set({"LC_ALL", "LC_MESSAGES", "LANG"});
    if (!locale || c_name(locale))
        return H_LANG_JA; /* LANGUAGE does not count in the C locale, as in GNU gettext */
    if (const char *list = getenv("LANGUAGE")) {
        /* its first entry that is not empty: "de:en" is German */
        while (*list == ':')
            list++;
        if (*list)
            return lang_of(list);
    }
    return lang_of(locale);
}
