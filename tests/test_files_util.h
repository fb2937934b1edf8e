// test_files_util.h -- fixtures of the tests of commands L, P, E, X and I: images from a recipe, volumes
//
// A fixture is a directory of its own holding raw images that the image maker
// makes from a recipe text (tools/mkimg.cpp, -t) and the volume files that
// `hxi f` makes of them.  Runs have no terminal unless a dialogue is given,
// so standard output is exactly the bytes the program wrote.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace ft {

inline std::string q(const std::string &s) { return "'" + s + "'"; }

struct Fixture {
    std::string dir;

    Fixture() : dir(ht::fresh_dir()) {}

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // A raw image of medium KIND from RECIPE (its lines), named NAME; EXTRA are
    // further mkimg words (-L "" for no label, -x DIR to export the files).
    std::string img(const std::string &name, int kind, const std::string &recipe, const std::string &extra = "") const
    {
        std::string sp = path(name + ".recipe");
        ht::write_file(sp, recipe);
        std::string p = path(name);
        std::string cmd =
            "TZ=UTC " + ht::tool("mkimg") + " -m " + std::to_string(kind) + " -t " + q(sp) + " " + extra + " " + q(p);
        EXPECT_EQ(ht::sh(cmd), 0) << cmd;
        return p;
    }

    // A raw image made by mkimg with ARGS (the random population of -s).
    std::string rand_img(const std::string &name, const std::string &args) const
    {
        std::string p = path(name);
        EXPECT_EQ(ht::sh("TZ=UTC " + ht::tool("mkimg") + " " + args + " " + q(p)), 0) << args;
        return p;
    }

    // Run hxi in the fixture's directory: without a terminal unless STEPS are
    // given; the banner line is taken off the output.
    ht::Result hxi(std::vector<std::string> args, std::vector<ht::Step> steps = {}, std::vector<std::string> env = {},
                   const std::string &locale = "C") const
    {
        ht::Opts o;
        o.args = std::move(args);
        o.env = std::move(env);
        o.locale = locale;
        o.no_tty = steps.empty();
        return ht::run_in(dir, o, steps);
    }

    // Image IMG into volume NAME.HXI; returns its path.
    std::string vol(const std::string &img, const std::string &name, std::vector<std::string> opts = {}) const
    {
        std::vector<std::string> a = {"f", "a:" + img, name};
        a.insert(a.end(), opts.begin(), opts.end());
        ht::Result r = hxi(a);
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name + ".HXI");
    }

    // A volume straight from a recipe.
    std::string recipe_vol(const std::string &name, int kind, const std::string &recipe,
                           const std::string &extra = "") const
    {
        return vol(img(name + ".img", kind, recipe, extra), name);
    }
};

// Every regular file below ROOT, as relative path -> bytes.
inline std::vector<std::pair<std::string, std::string>> tree(const std::string &root)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!std::filesystem::exists(root))
        return out;
    for (auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out.push_back({std::filesystem::relative(e.path(), root).string(), ht::read_file(e.path().string())});
    std::sort(out.begin(), out.end());
    return out;
}

// The files of two trees are the same: names first, then each one's bytes
// (without printing the bytes of a difference).
inline void expect_same_tree(const std::string &got, const std::string &want)
{
    auto a = tree(got), b = tree(want);
    std::vector<std::string> an, bn;
    for (auto &f : a)
        an.push_back(f.first);
    for (auto &f : b)
        bn.push_back(f.first);
    EXPECT_EQ(an, bn) << got << " vs " << want;
    if (an != bn)
        return;
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_TRUE(a[i].second == b[i].second)
            << a[i].first << ": " << a[i].second.size() << " bytes, want " << b[i].second.size();
}

// Every directory below ROOT, relative paths sorted.
inline std::vector<std::string> dirs(const std::string &root)
{
    std::vector<std::string> out;
    for (auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_directory() && !e.is_symlink())
            out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

inline struct stat stat_of(const std::string &p)
{
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

} // namespace ft
