/*
 * Holds the text of the example template and turns such a text into a list of checked templates.
 * The text first goes through a JSON parse that a callback watches for repeated member names and
 * deep nesting, then through the template parser, then through the template checks; a failure at
 * any of these steps gives an empty list, with no reason kept. The process-wide list is built by
 * the first caller and handed out by reference from then on, so later callers do no parsing.
 */
#include "reports/builtin_template.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "reports/template_checks.hpp"
#include "reports/template_store.hpp"

namespace tallyhand::reports {

// The sample doubles as a worked case of the mapping above it. Its header is row 1, so the
// expected rows are numbered 2 and 3, and its total row agrees with them: 468.50 - 0.69 = 467.81.
// The literal ends with a line break after the closing brace, which the parser accepts as blank
// space.
const std::string_view EXAMPLE_TEMPLATE_JSON = R"json({
  "id": "exemple-distribution",
  "version": 1,
  "distributor": "Exemple Distribution",
  "columns": {
    "sale_period": ["Mois de vente", "Sale Month"],
    "isrc": ["ISRC"],
    "upc": ["UPC", "EAN"],
    "track_title": ["Titre", "Track Title"],
    "track_artist": ["Artiste", "Artist"],
    "store": ["Plateforme", "Store"],
    "territory": ["Pays", "Country"],
    "sales_type": ["Type de vente", "Sales Type"],
    "line_kind": ["Type de vente", "Sales Type"],
    "quantity": ["Quantité", "Units"],
    "net": ["Revenu net", "Net Revenue"],
    "currency": ["Devise", "Currency"]
  },
  "required": ["sale_period", "isrc", "store", "sales_type", "net", "currency"],
  "drop_columns": ["Email acheteur", "Buyer Email", "Nom acheteur", "Buyer Name"],
  "sale_period": {"from": "column"},
  "date_format": "year_month",
  "currency": {"from": "column"},
  "amounts": {
    "net_of_distributor_fee": true,
    "after_distributor_splits": false
  },
  "row_kinds": {
    "values": {
      "Remboursement": "return",
      "Refund": "return"
    },
    "default": "sale",
    "negate_returns": false
  },
  "control_total": {"row_label": "Total"},
  "stores": {"itunes": "Apple iTunes"},
  "classify": {
    "rules": [
      {
        "sales_type_contains": ["publicité", "ad-supported"],
        "channel": "streaming",
        "usage": "ad_supported"
      },
      {
        "sales_type_contains": ["stream"],
        "channel": "streaming",
        "usage": "subscription"
      },
      {
        "sales_type_contains": ["téléchargement", "download", "remboursement", "refund"],
        "channel": "download",
        "usage": "download"
      }
    ],
    "default_channel": "other",
    "default_usage": "other"
  },
  "samples": [
    {
      "rows": [
        ["Mois de vente", "ISRC", "Plateforme", "Pays", "Type de vente", "Quantité", "Revenu net", "Devise"],
        ["2026-03", "FR-Z03-26-00001", "Spotify", "FR", "Stream abonnement", "120 000", "468,50", "EUR"],
        ["2026-04", "FR-Z03-26-00001", "iTunes", "FR", "Remboursement", "-1", "-0,69", "EUR"],
        ["Total", "", "", "", "", "", "467,81", ""]
      ],
      "expect": [
        {
          "row_no": "2",
          "kind": "sale",
          "sale_month": "2026-03",
          "isrc": "FRZ032600001",
          "channel": "streaming",
          "usage": "subscription",
          "territory": "home",
          "quantity": "120000",
          "net": "468.50",
          "currency": "EUR"
        },
        {
          "row_no": "3",
          "kind": "return",
          "sale_month": "2026-04",
          "store": "Apple iTunes",
          "channel": "download",
          "usage": "download",
          "quantity": "-1",
          "net": "-0.69"
        }
      ],
      "expect_control_total": "467.81"
    }
  ]
}
)json";

namespace {

using json = nlohmann::json;

// The template object itself counts as the first level, so 126 more can be open inside it.
constexpr std::size_t kMostNesting = 127;

// Where an object or array stands in the template: "" for the template itself, then "/" and
// the member's key or "[]" for a list element, level by level ("/classify/rules/[]").
bool is_record_path(std::string_view path) {
  // Maps with free keys, such as "/columns", "/stores" and "/row_kinds/values", are absent on
  // purpose of the lookup below: a repeated key there does not break the text. A new block with
  // fixed member names has to be added here to get the repeat check.
  constexpr std::string_view kRecords[] = {
      "",          "/sale_period",        "/currency", "/amounts",    "/row_kinds", "/control_total",
      "/classify", "/classify/rules/[]",  "/samples/[]",
  };
  return std::find(std::begin(kRecords), std::end(kRecords), path) != std::end(kRecords);
}

// Parses `text` as JSON, marking as broken a text whose records repeat a member name or that
// nests too deeply. Nothing (a discarded value) when it is no JSON text or is broken.
json parse_built_in_text(std::string_view text) {
  // One object or array that is still open. `keys` holds the member names met so far in an object
  // and stays empty for an array.
  struct Level {
    std::string path;
    bool object = false;
    std::vector<std::string> keys;
  };
  std::vector<Level> levels;
  bool broken = false;

  // Names the place of the value about to open from the innermost open level. With "classify" open
  // and "rules" its latest key, the list gets "/classify/rules"; an object inside that list gets
  // "/classify/rules/[]".
  const auto child_path = [&]() -> std::string {
    if (levels.empty()) return {};
    const Level& parent = levels.back();
    return parent.path + "/" + (parent.object && !parent.keys.empty() ? parent.keys.back() : std::string("[]"));
  };
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // child_path() reads the parent from the back of `levels`, so it has to run before the new
        // level is added; as an argument of push_back it does.
        levels.push_back({child_path(), event == json::parse_event_t::object_start, {}});
        broken = broken || levels.size() > kMostNesting;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case json::parse_event_t::key: {
        // A key event comes only inside an object, whose start has already pushed a level, so
        // back() is valid here.
        Level& level = levels.back();
        std::string key = parsed.get<std::string>();
        const bool repeated = std::find(level.keys.begin(), level.keys.end(), key) != level.keys.end();
        broken = broken || (repeated && is_record_path(level.path));
        // A repeated key is pushed as well, because child_path takes the last entry as the current
        // member. Skipping it would file the value that follows under the wrong name.
        level.keys.push_back(std::move(key));
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    // Returning false would make the parser drop the value; the callback only observes, and
    // `broken` carries its verdict.
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  // A broken text gives the same discarded value as a syntax error, so the caller needs a single
  // test for both.
  if (broken) return json(json::value_t::discarded);
  return value;
}

}  // namespace

std::vector<Template> templates_from_text(std::string_view text) {
  const json value = parse_built_in_text(text);
  if (value.is_discarded()) return {};
  auto tmpl = parse_template_value(value);
  // `tmpl` is tested before it is dereferenced; the order of the two conditions matters.
  if (!tmpl || !check_template(*tmpl)) return {};
  std::vector<Template> out;
  out.push_back(std::move(*tmpl));
  return out;
}

const std::vector<Template>& TemplateListOnce::templates() {
  // Concurrent first callers block here until the list is filled. An empty result counts as read
  // too, so a text that fails is not parsed again. Nothing else writes `templates_`, which keeps
  // the returned reference good without a lock.
  std::call_once(once_, [this] {
    reads_.fetch_add(1);
    templates_ = templates_from_text(text_);
  });
  return templates_;
}

const std::vector<Template>& builtin_templates() {
  // The static is built on the first call, under the language's own guard for local statics, and
  // views a constant that lives as long as the program.
  static TemplateListOnce list(EXAMPLE_TEMPLATE_JSON);
  return list.templates();
}

}  // namespace tallyhand::reports
