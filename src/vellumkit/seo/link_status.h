// What a link or page status means, in one place: which statuses are broken,
// which are refusals by anti-robot protections, the classes of the link check,
// and the two lists derived from a run's link-check result (the unified list of
// broken links and resources, and the rows of the workbook's link sheet).
//
// Statuses are JSON values as stored: only integers count (booleans, texts,
// null and floating-point numbers are neither broken nor anti-bot).
#pragma once

#include <array>
#include <string_view>

#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::seo {

// Platforms that refuse every anonymous robot (a 401/403 from them is a finding,
// not a fault): LinkedIn, Facebook and its short domain, Instagram, Threads, X and
// its former Twitter domain, Twitter's link shortener, TikTok, Pinterest, Reddit,
// Quora.
inline constexpr std::array<std::string_view, 12> ANTIBOT_DOMAINS = {
    "linkedin.com", "facebook.com", "fb.com",     "instagram.com", "threads.net", "x.com",
    "twitter.com",  "t.co",         "tiktok.com", "pinterest.com", "reddit.com",  "quora.com"};

// A class of the link check, in the order in which the checker assigns them;
// `heavy` is given in addition to the class. Labels are French; exports in
// English translate them (shell::t), and a label the table lacks stays French.
struct LinkClass {
  std::string_view key;
  std::string_view label;  // label in link rows
};
inline constexpr std::array<LinkClass, 9> LINK_CLASSES = {{
    {"technical", "technique"},
    {"functional", "fonctionnel"},
    {"throttled", "ralenti (429/503)"},
    {"unreachable", "injoignable"},
    {"antibot", "bloqué anti-bot (site cible)"},
    {"forbidden", "accès refusé (401/403)"},
    {"saturated", "serveur saturé (5xx non confirmé)"},
    {"broken", "cassé"},
    {"heavy", "ressource lourde"},
}};

// The class of that key, or nullptr.
const LinkClass* link_class(std::string_view key);

// True for an integer status from 400 to 599 other than 401, 403, 429 and 503.
bool statut_casse(const json& status);
inline bool statut_casse(int status) {
  return status >= 400 && status <= 599 && status != 401 && status != 403 && status != 429 &&
         status != 503;
}

// True when the host of the URL is a listed platform or one of its subdomains
// ("www." ignored, port ignored); a host merely ending with the same letters is not.
bool is_antibot_host(std::string_view url);

// True for an integer status above 599 (any host), or 401/403 from a listed
// platform's host. With an empty URL only the first case can hold.
bool statut_antibot(const json& status, std::string_view url = {});
bool statut_antibot(int status, std::string_view url = {});

// The link-check result of the meta record (`links`), normalised to the current
// classes: a result stored before the anti-bot class existed gets its anti-bot
// refusals moved out of `broken` and `forbidden` (counts lowered accordingly).
// An empty object when meta or its `links` is absent. `meta` is not changed.
json buckets_liens(const json& meta);

// The unified list of broken links and resources of a run: the link check's
// broken entries, then the crawled pages answered with a broken status that the
// check did not list, each with its source pages (`froms`) and provenance (`via`:
// "sitemap", "lien interne" or "redirection", joined by " · "). The pages are
// walked once; `sitemap_list` (URL texts) falls back to meta's `sitemap`.
json unified_broken(storage::PageSource& pages, const json& meta,
                    const json& sitemap_list = nullptr);
json unified_broken(const json& pages, const json& meta, const json& sitemap_list = nullptr);

// Every link class of the run as rows of the workbook's link sheet: the unified
// broken list ("cassé"), then forbidden, antibot, throttled, saturated,
// unreachable, functional, technical, heavy.
json link_rows(storage::PageSource& pages, const json& meta, const json& sitemap_list = nullptr);
json link_rows(const json& pages, const json& meta, const json& sitemap_list = nullptr);

}  // namespace vellumkit::seo
