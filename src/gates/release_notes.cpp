/*
 * Fetches a version's release notes, trying several addresses under one shared deadline, and
 * remembers the successful answers. The cache looks the version up under its mutex, releases it
 * for the requests, then locks again to store the result. Each address goes through the same fetch
 * and decode step, which turns a release document into ReleaseNotes.
 */
#include "gates/release_notes.h"

#include <algorithm>

#include "base/http.h"
#include "base/jsonread.h"
#include "base/textutil.h"
#include "core/status.h"
#include "gates/gate_hosts.h"
#include "gates/rfc3339.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const ReleaseNotes& n) {
  j = {{"ok", n.ok},     {"tag", n.tag}, {"title", n.title},
       {"body", n.body}, {"url", n.url}, {"published", n.published}};
}

namespace {

struct ReleaseDoc {
  std::string tagName, name, body, htmlURL, publishedAt;
};

void read(const nlohmann::json& j, ReleaseDoc& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "tag_name", out.tagName);
  json::readField(j, "name", out.name);
  json::readField(j, "body", out.body);
  json::readField(j, "html_url", out.htmlURL);
  json::readField(j, "published_at", out.publishedAt);
}

// Drops a carriage return only when a line feed follows; a lone one stays, so "a\r\nb\rc" becomes
// "a\nb\rc".
std::string crlfToLf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

Result<ReleaseNotes> fetchRelease(Deadline deadline, const std::string& address,
                                  const TrustRule& trusted) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return fail("batas waktu habis");
  http::Request req;
  req.url = address;
  req.headers = {{"Accept", "application/vnd.github+json"}};
  // The deadline is shared by the attempts: if the first uses its full 10 s of the 12, the next
  // gets about 2 s.
  req.timeout = std::min<std::chrono::milliseconds>(kReleaseRequestTimeout, left);
  req.maxBody = kReleaseBodyLimit;
  auto res = http::fetch(req);
  if (!res) return fail(res.error());
  if (res->status != 200) return fail("HTTP " + std::to_string(res->status));
  ReleaseDoc doc;
  if (Status s = json::decode(res->body, doc); !s) return fail(s.error());
  // A JSON object of some other kind can decode with its fields left empty, so the missing tag is
  // what rejects it.
  if (doc.tagName.empty()) return fail("bukan data release");
  ReleaseNotes n;
  n.ok = true;
  n.tag = doc.tagName;
  n.title = doc.name;
  n.body = crlfToLf(doc.body);
  n.url = safeDownloadURL(doc.htmlURL, trusted);
  // A missing or unreadable time becomes 0 and does not fail the release.
  n.published = parseRFC3339Millis(doc.publishedAt).value_or(0);
  return n;
}

Result<ReleaseNotes> fetchNotes(Deadline deadline, const std::string& base,
                                const std::string& version, const TrustRule& trusted) {
  // Stripping the prefix first lets both spellings be tried: "v1.2.0" asks for tags 1.2.0 and
  // v1.2.0, then the latest.
  std::string v = version;
  while (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.erase(0, 1);
  const std::string addresses[] = {base + "/tags/" + text::percentEncode(v),
                                   base + "/tags/" + text::percentEncode("v" + v),
                                   base + "/latest"};
  Result<ReleaseNotes> last = fail("tidak ada release");
  for (const std::string& a : addresses) {
    last = fetchRelease(deadline, a, trusted);
    if (last) return last;
  }
  return last;
}

ReleaseNotes ReleaseNotesCache::get(const std::string& version) {
  const std::string v(text::trim(version));
  if (v.empty()) return {};
  // Call this only with notesMu_ held, and use the iterator before releasing it, since another
  // caller may change the deque.
  const auto cached = [&] {
    return std::find_if(notesCache_.begin(), notesCache_.end(),
                        [&](const auto& entry) { return entry.first == v; });
  };
  {
    std::lock_guard lock(notesMu_);
    if (auto it = cached(); it != notesCache_.end()) return it->second;
  }
  auto notes = fetchNotes(std::chrono::steady_clock::now() + kReleaseDeadline,
                          gatehosts::releasesURL(), v, trusted_);
  // Failures are not stored, so the next call for this version asks again.
  if (!notes) return {};
  std::lock_guard lock(notesMu_);
  // Another caller may have stored the same version meanwhile.
  if (auto it = cached(); it != notesCache_.end()) {
    // Overwriting in place keeps one entry per version and leaves its age in the queue unchanged.
    it->second = *notes;
  } else {
    notesCache_.emplace_back(v, *notes);
    // Each call adds at most one entry, so removing one restores the limit.
    if (notesCache_.size() > kNotesCacheEntries) notesCache_.pop_front();
  }
  return *notes;
}

}  // namespace dalvo
