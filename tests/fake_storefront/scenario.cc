/*
 * Turns scenario JSON into a checked list of routes and canned answers, and throws ScenarioError
 * at the first breach of the format. parse_scenario() hands the top-level value to parse_into(),
 * which fills in the port placeholders, takes the cookie, passes each route to parse_route() and
 * then calls itself for included files. parse_route() builds its answers through parse_response().
 * A `where` string travels down these calls and grows more precise, so that a message points at
 * the failing route or answer. Everything gathers in one Scenario, and rules that span files are
 * checked only once all includes are read.
 */
#include "tests/fake_storefront/scenario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace hw::fake {

namespace fs = std::filesystem;
using nlohmann::json;

uint64_t ResponseSpec::fault_offset() const {
  if (fault_after) return *fault_after;
  uint64_t size = body_size();
  // A 10-byte body gives 9 here and 5 for the other faults. An empty body gives 0 instead of
  // wrapping below zero.
  if (fault == Fault::kShortBody) return size > 0 ? size - 1 : 0;
  return size / 2;
}

namespace {

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement containing `from` cannot loop.
  // `from` must not be empty, since an empty string is found at every position.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

struct Placeholders {
  std::string port, http_port;
  std::string apply(std::string s) const {
    // The order of the two passes does not matter: "{{PORT}}" does not occur inside
    // "{{HTTP_PORT}}", because the braces are part of the pattern.
    return replace_all(replace_all(std::move(s), "{{PORT}}", port), "{{HTTP_PORT}}", http_port);
  }
  void apply_all(json& j) const {
    if (j.is_string()) {
      j = apply(j.get<std::string>());
    } else if (j.is_structured()) {
      // Iterating an object yields its values, so placeholders in keys stay as written.
      for (auto& child : j) apply_all(child);
    }
  }
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ScenarioError("scenario " + where + ": " + what);
}

void check_keys(const json& j, const std::string& where, const std::set<std::string>& allowed) {
  if (!j.is_object()) fail(where, "must be an object");
  for (const auto& [key, value] : j.items()) {
    if (!allowed.count(key)) fail(where, "unknown key \"" + key + "\"");
  }
}

std::string get_string(const json& j, const std::string& key, const std::string& where) {
  // at() throws the JSON library's own exception for a missing key, so callers test contains()
  // first to keep errors as ScenarioError.
  const json& v = j.at(key);
  if (!v.is_string()) fail(where, "\"" + key + "\" must be a string");
  return v.get<std::string>();
}

uint64_t get_count(const json& v, const std::string& what, const std::string& where) {
  // The JSON parser stores whole numbers from 0 up as unsigned, so -1 and 1.5 both fail. A value
  // built in C++ from a signed int is stored as signed and fails too; tests must pass an unsigned
  // one.
  if (!v.is_number_unsigned()) fail(where, what + " must be a whole number of 0 or more");
  return v.get<uint64_t>();
}

Pairs get_params(const json& j, const std::string& key, const std::string& where) {
  const json& v = j.at(key);
  if (!v.is_object()) fail(where, "\"" + key + "\" must be an object of strings");
  Pairs out;
  // The library's default object type sorts its keys, so the pairs come out in name order, not in
  // the order of the file.
  for (const auto& [name, value] : v.items()) {
    if (!value.is_string()) fail(where, "\"" + key + "\"." + name + " must be a string");
    out.emplace_back(name, value.get<std::string>());
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // The size test must come first: this form of std::equal reads as many characters from `b` as
  // `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string read_whole(const fs::path& path, const std::string& where) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(where, "cannot read " + path.string());
  std::ostringstream s;
  // For an empty file this sets the fail bit of `s`, but str() still returns the empty string.
  s << in.rdbuf();
  return s.str();
}

std::string type_of_file(const fs::path& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".js", "application/javascript"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
  };
  std::string ext = path.extension().string();
  for (const auto& [e, type] : types) {
    // Only the last extension counts, and its letter case matters: "a.JPG" falls through to the
    // general binary type.
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

Fault parse_fault(const std::string& name, const std::string& where) {
  static const std::pair<const char*, Fault> faults[] = {
      {"drop_mid_body", Fault::kDropMidBody},
      {"short_body", Fault::kShortBody},
      {"stall", Fault::kStall},
      {"no_content_length", Fault::kNoContentLength},
      {"hang", Fault::kHang},
  };
  for (const auto& [n, f] : faults) {
    if (name == n) return f;
  }
  fail(where, "unknown fault \"" + name + "\"");
}

// Shared by both spellings of a route: checked against each entry of "responses", or allowed on
// the route itself when it has no such list.
const std::set<std::string> kResponseKeys = {"status",           "headers", "body",  "body_file",
                                             "body_bytes",       "json",    "fault", "fault_after",
                                             "bytes_per_second", "ranges"};

ResponseSpec parse_response(const json& j, const std::string& where, const std::string& method,
                            const fs::path& dir, const Placeholders& ph) {
  ResponseSpec r;
  if (j.contains("status")) {
    const json& s = j.at("status");
    if (!s.is_number_integer() || s.get<int>() < 100 || s.get<int>() > 599) {
      fail(where, "\"status\" must be a status code");
    }
    r.status = s.get<int>();
  }
  // Counts keys that are present, not bytes, so "body": "" still conflicts with "json".
  int bodies = 0;
  if (j.contains("body")) {
    ++bodies;
    r.body = get_string(j, "body", where);
    r.content_type = "text/html; charset=utf-8";
  }
  if (j.contains("body_file")) {
    ++bodies;
    fs::path file = dir / get_string(j, "body_file", where);
    // The placeholder pass over the scenario saw only the file's name, so its content is replaced
    // here. body_size() and the fault checks below then use the length after replacement.
    r.body = ph.apply(read_whole(file, where));
    r.content_type = type_of_file(file);
  }
  if (j.contains("json")) {
    ++bodies;
    r.body = j.at("json").dump();
    r.content_type = "application/json";
  }
  if (j.contains("body_bytes")) {
    ++bodies;
    const json& b = j.at("body_bytes");
    check_keys(b, where + " body_bytes", {"size", "seed"});
    if (!b.contains("size")) fail(where, "body_bytes needs \"size\"");
    r.bytes =
        SyntheticBody{get_count(b.at("size"), "body_bytes.size", where),
                      b.contains("seed") ? get_count(b.at("seed"), "body_bytes.seed", where) : 0};
    r.content_type = "application/octet-stream";
  }
  if (bodies > 1) fail(where, "give at most one of body, body_file, json, body_bytes");
  if (bodies == 0) r.content_type = "text/html; charset=utf-8";

  if (j.contains("fault")) r.fault = parse_fault(get_string(j, "fault", where), where);
  // Fixed before "fault_after" is read, because only these three faults stop at a byte position.
  bool cuts =
      r.fault == Fault::kDropMidBody || r.fault == Fault::kShortBody || r.fault == Fault::kStall;
  if (cuts && r.body_size() == 0) fail(where, "a fault that cuts the body needs a body");
  if (j.contains("fault_after")) {
    if (!cuts) fail(where, "\"fault_after\" needs a fault that cuts the body");
    r.fault_after = get_count(j.at("fault_after"), "fault_after", where);
    // A 10-byte body accepts 0 to 9. At 10 the whole body would have gone out and nothing would be
    // cut.
    if (*r.fault_after >= r.body_size()) fail(where, "\"fault_after\" must lie inside the body");
  }

  if (j.contains("ranges")) {
    if (!j.at("ranges").is_boolean()) fail(where, "\"ranges\" must be true or false");
    r.ranges = j.at("ranges").get<bool>();
    if (r.ranges && !r.bytes) fail(where, "\"ranges\" needs \"body_bytes\"");
  }

  if (j.contains("bytes_per_second")) {
    if (!r.bytes) fail(where, "\"bytes_per_second\" needs body_bytes");
    r.bytes_per_second = get_count(j.at("bytes_per_second"), "bytes_per_second", where);
    if (*r.bytes_per_second == 0) fail(where, "\"bytes_per_second\" must be more than 0");
  }

  // Comes after the body and fault keys: an explicit Content-Type must override the one derived
  // from the body, and the Content-Length rule needs the parsed fault.
  if (j.contains("headers")) {
    const json& h = j.at("headers");
    if (!h.is_object()) fail(where, "\"headers\" must be an object");
    for (const auto& [name, value] : h.items()) {
      std::vector<std::string> values;
      if (value.is_string()) {
        // A list yields one header per value, so two Set-Cookie values become two entries. An
        // empty list passes all_of and adds none.
        values.push_back(value.get<std::string>());
      } else if (value.is_array() && std::all_of(value.begin(), value.end(),
                                                 [](const json& v) { return v.is_string(); })) {
        for (const auto& v : value) values.push_back(v.get<std::string>());
      } else {
        fail(where, "header " + name + " must be a string or a list of strings");
      }
      if (iequals(name, "Content-Type")) {
        if (values.size() != 1) fail(where, "one Content-Type only");
        r.content_type = values[0];
      } else if (iequals(name, "Content-Length")) {
        if (method != "HEAD" && r.fault != Fault::kNoContentLength) {
          fail(where, "a Content-Length header is for HEAD routes or with no_content_length");
        }
        // Blanks around the number are sent as written: a client must
        // read past them.
        size_t b = values.size() == 1 ? values[0].find_first_not_of(" \t") : std::string::npos;
        size_t e = b == std::string::npos ? b : values[0].find_last_not_of(" \t");
        std::string digits = b == std::string::npos ? "" : values[0].substr(b, e - b + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
          fail(where, "Content-Length must be one number");
        }
        r.content_length = std::stoull(digits);
        r.content_length_text = values[0];
      } else {
        for (auto& v : values) r.headers.emplace_back(name, std::move(v));
      }
    }
  }
  return r;
}

Route parse_route(const json& j, const std::string& index, const fs::path& dir,
                  const Placeholders& ph) {
  // The response keys are added further down, once it is known whether the route carries a
  // "responses" list.
  std::set<std::string> allowed = {"scheme",    "host",       "method",      "path",
                                   "query",     "auth",       "expect_body", "expect_query",
                                   "responses", "description"};
  std::string where = "routes[" + index + "]";
  if (!j.is_object()) fail(where, "must be an object");
  Route r;
  if (j.contains("scheme")) r.scheme = get_string(j, "scheme", where);
  if (r.scheme != "https" && r.scheme != "http") fail(where, "scheme must be https or http");
  // Without a "host", an https route answers for localhost only and a plain http route for any
  // host.
  r.host =
      j.contains("host") ? get_string(j, "host", where) : (r.scheme == "https" ? "localhost" : "*");
  std::transform(r.host.begin(), r.host.end(), r.host.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (j.contains("method")) r.method = get_string(j, "method", where);
  if (!j.contains("path")) fail(where, "needs a \"path\"");
  r.path = get_string(j, "path", where);
  where += " " + r.method + " " + r.host + r.path;
  r.where = where;
  if (r.path.empty() || r.path[0] != '/' || r.path.find('?') != std::string::npos) {
    fail(where, "\"path\" must begin with / and hold no query (use \"query\")");
  }
  // Without a list, the route object doubles as its single answer. With one, a "status" beside
  // "responses" is reported as an unknown key.
  if (!j.contains("responses")) allowed.insert(kResponseKeys.begin(), kResponseKeys.end());
  check_keys(j, where, allowed);

  if (j.contains("query")) {
    // Three cases: no "query" keeps kNone, "*" means any query, and an object lists required
    // parameters.
    if (j.at("query") == "*") {
      r.query_rule = QueryRule::kAny;
    } else {
      r.query_rule = QueryRule::kParams;
      r.query = get_params(j, "query", where);
    }
  }
  if (j.contains("auth")) {
    if (!j.at("auth").is_boolean()) fail(where, "\"auth\" must be true or false");
    r.auth = j.at("auth").get<bool>();
  }
  if (j.contains("expect_body")) r.expect_body = get_string(j, "expect_body", where);
  if (j.contains("expect_query")) {
    r.expect_query = get_params(j, "expect_query", where);
    // Otherwise the default kNone would stay in force, although the route expects parameters. An
    // explicit "query" keeps its own rule.
    if (!j.contains("query")) r.query_rule = QueryRule::kAny;
  }

  if (j.contains("responses")) {
    const json& list = j.at("responses");
    if (!list.is_array() || list.empty()) fail(where, "\"responses\" must be a list of answers");
    for (size_t i = 0; i < list.size(); ++i) {
      std::string w = where + " responses[" + std::to_string(i) + "]";
      check_keys(list[i], w, kResponseKeys);
      r.responses.push_back(parse_response(list[i], w, r.method, dir, ph));
    }
  } else {
    r.responses.push_back(parse_response(j, where, r.method, dir, ph));
  }
  return r;
}

void parse_into(Scenario& out, json scenario, const fs::path& dir, const Placeholders& ph,
                int depth, const std::string& name) {
  // The top level is depth 0, so eight nested includes pass. A file that includes itself ends here
  // instead of recursing forever.
  if (depth > 8) fail(name, "includes nest too deep");
  // `scenario` is this call's own copy, so the caller's JSON keeps its placeholders.
  ph.apply_all(scenario);
  check_keys(scenario, name, {"description", "session_cookie", "include", "routes"});

  // The first cookie found wins. The including file is handled before its includes, so its cookie
  // overrides theirs.
  if (scenario.contains("session_cookie") && !out.session_cookie) {
    const json& c = scenario.at("session_cookie");
    check_keys(c, name + " session_cookie", {"name", "value"});
    if (!c.contains("name") || !c.contains("value"))
      fail(name, "session_cookie needs name and value");
    out.session_cookie = SessionCookie{get_string(c, "name", name), get_string(c, "value", name)};
  }
  if (scenario.contains("routes")) {
    const json& routes = scenario.at("routes");
    if (!routes.is_array()) fail(name, "\"routes\" must be a list");
    for (size_t i = 0; i < routes.size(); ++i) {
      // Route 3 is named "3" at the top level, but "base.json:3" when it comes from an included
      // base.json.
      std::string index = depth == 0 ? std::to_string(i) : name + ":" + std::to_string(i);
      out.routes.push_back(parse_route(routes[i], index, dir, ph));
    }
  }
  // Runs after the file's own routes are stored, so these precede the included ones in
  // `out.routes`.
  if (scenario.contains("include")) {
    const json& list = scenario.at("include");
    if (!list.is_array()) fail(name, "\"include\" must be a list of file names");
    for (const auto& item : list) {
      if (!item.is_string()) fail(name, "\"include\" must be a list of file names");
      fs::path file = dir / item.get<std::string>();
      // Passing the included file's own directory makes its "body_file" and "include" paths
      // relative to that file.
      parse_into(out, read_scenario_file(file.string()), file.parent_path(), ph, depth + 1,
                 file.filename().string());
    }
  }
}

}  // namespace

json read_scenario_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("scenario file " + path + ": cannot be read");
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    throw ScenarioError("scenario file " + path + ": " + e.what());
  }
}

Scenario parse_scenario(const json& scenario, const std::string& scenario_dir, int port,
                        int http_port) {
  Placeholders ph{std::to_string(port), std::to_string(http_port)};
  Scenario out;
  parse_into(out, scenario, fs::path(scenario_dir), ph, 0, "top level");
  // Must wait until all includes are merged, since the cookie may come from a different file than
  // the route that needs it.
  bool needs_cookie =
      std::any_of(out.routes.begin(), out.routes.end(), [](const Route& r) { return r.auth; });
  if (needs_cookie && !out.session_cookie) {
    throw ScenarioError("scenario: a route needs \"auth\" but there is no session_cookie");
  }
  return out;
}

}  // namespace hw::fake
