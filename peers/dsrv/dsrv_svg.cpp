// dsrv's picture of a graphic window: its parts bottom to top as an SVG
// document that a browser shows (README.md, "svg").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "charsets/tss_unicode.h"
#include "peers/dsrv/dsrv_objects.h"
#include "ui/lib/ds_1/ds_gif.h"

namespace {

constexpr double PI = 3.14159265358979323846;

std::string colour(int32_t rgb) {
  char s[8];
  std::snprintf(s, sizeof s, "#%06x", static_cast<unsigned>(rgb) & 0xFFFFFFu);
  return s;
}

std::string base64(const std::string& in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// An internal text as XML character data: UTF-8, with the five markup
// characters escaped and characters XML cannot hold as '?'.
std::string xml_text(const std::string& text) {
  std::string utf8(text.size() * 4 + 4, '\0');
  int32_t n = TSStssmbs_n2utf8_n(utf8.data(), text.c_str(), int32_t(utf8.size()), int32_t(text.size()), 0);
  utf8.resize(n > 0 ? std::min<size_t>(size_t(n), utf8.size()) : 0);
  std::string out;
  for (unsigned char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c < 0x20 && c != '\t' && c != '\n' ? '?' : char(c);
    }
  }
  return out;
}

std::string num(int64_t v) { return std::to_string(v); }

struct pen {
  std::string stroke, fill, extra;
};

// How a gc draws: its foreground strokes, its fill colour fills when its
// fill style is not 0, its line width (1..100) and a dashed line style.
pen pen_of(const dsrv_model& m, int32_t gc, bool closed) {
  pen p;
  int32_t width = std::clamp(dsrv_gc_value(m, gc, DsNgcLineWidth, 1), 1, 100);
  p.stroke = " stroke=\"" + colour(dsrv_gc_value(m, gc, DsNgcForeground, 0)) + "\" stroke-width=\"" + num(width) + "\"";
  if (dsrv_gc_value(m, gc, DsNgcLineStyle, 0) != 0) p.stroke += " stroke-dasharray=\"4 2\"";
  int32_t fill_style = dsrv_gc_value(m, gc, DsNgcFillStyle, 0);
  p.fill = closed && fill_style != 0
               ? " fill=\"" + colour(dsrv_gc_value(m, gc, DsNgcFillColor, dsrv_gc_value(m, gc, DsNgcForeground, 0))) + "\""
               : " fill=\"none\"";
  return p;
}

std::string points_text(const std::vector<int32_t>& v) {
  std::string s;
  for (size_t i = 0; i + 1 < v.size(); i += 2) s += (i ? " " : "") + num(v[i]) + "," + num(v[i + 1]);
  return s;
}

// An arc or a pie: the ellipse in the box, from the start angle through the
// sweep (degrees, counter-clockwise from three o'clock; a negative sweep
// runs clockwise). A sweep of a full turn or more is the whole ellipse.
std::string arc(const dsrv_subobject& p, const pen& k) {
  int64_t x = dsrv_part_number(p, DsNx, 0), y = dsrv_part_number(p, DsNy, 0);
  int64_t w = dsrv_part_number(p, DsNwidth, 0), h = dsrv_part_number(p, DsNheight, 0);
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  int64_t rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
  int32_t start = dsrv_part_number(p, DsNangle, 0), sweep = dsrv_part_number(p, DsNrotation, 0);
  bool pie = p.cls == DsCgpPie;
  if (sweep >= 360 || sweep <= -360)
    return "<ellipse cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" rx=\"" + num(rx) + "\" ry=\"" + num(ry) + "\"" +
           (pie ? k.fill : " fill=\"none\"") + k.stroke + "/>";
  auto at = [&](double deg, int64_t* px, int64_t* py) {
    *px = cx + std::llround(double(rx) * std::cos(deg * PI / 180));
    *py = cy - std::llround(double(ry) * std::sin(deg * PI / 180));
  };
  int64_t sx, sy, ex, ey;
  at(start, &sx, &sy);
  at(double(start) + sweep, &ex, &ey);
  std::string d = pie ? "M" + num(cx) + "," + num(cy) + " L" + num(sx) + "," + num(sy) : "M" + num(sx) + "," + num(sy);
  // Screen y runs down: a counter-clockwise sweep is SVG's negative one.
  d += " A" + num(rx) + "," + num(ry) + " 0 " + (std::abs(sweep) > 180 ? "1" : "0") + " " + (sweep < 0 ? "1" : "0") +
       " " + num(ex) + "," + num(ey);
  if (pie) d += " Z";
  return "<path d=\"" + d + "\"" + (pie ? k.fill : " fill=\"none\"") + k.stroke + "/>";
}

std::string element(const dsrv_model& m, const dsrv_subobject& p) {
  int32_t gc = dsrv_part_number(p, DsNgc, 0);
  auto n = [&](int32_t id) { return num(dsrv_part_number(p, id, 0)); };
  auto rect = [&](const dsrv_box& b) {
    return "x=\"" + num(b.x) + "\" y=\"" + num(b.y) + "\" width=\"" + num(b.width) + "\" height=\"" + num(b.height) + "\"";
  };
  switch (p.cls) {
    case DsCgpText: {
      int32_t font = dsrv_gc_font(m, gc), h = dsrv_font_height(m, font);
      auto s = p.attributes.find(DsNstring);
      // (x, y) is the text's top left; the baseline lies a quarter of the
      // height above its bottom.
      return "<text x=\"" + n(DsNx) + "\" y=\"" + num(int64_t(dsrv_part_number(p, DsNy, 0)) + h - h / 4) +
             "\" font-family=\"monospace\" font-size=\"" + num(h) + "\" fill=\"" +
             colour(dsrv_gc_value(m, gc, DsNgcForeground, 0)) + "\" xml:space=\"preserve\">" +
             (s == p.attributes.end() ? "" : xml_text(s->second.bytes)) + "</text>";
    }
    case DsCgpLine:
      return "<line x1=\"" + n(DsNxo) + "\" y1=\"" + n(DsNyo) + "\" x2=\"" + n(DsNxn) + "\" y2=\"" + n(DsNyn) + "\"" +
             pen_of(m, gc, false).stroke + "/>";
    case DsCgpPolyline:
    case DsCgpPolygon: {
      auto v = p.attributes.find(DsNpointArray);
      pen k = pen_of(m, gc, p.cls == DsCgpPolygon);
      return std::string(p.cls == DsCgpPolygon ? "<polygon" : "<polyline") + " points=\"" +
             (v == p.attributes.end() ? "" : points_text(v->second.list)) + "\"" + k.fill + k.stroke + "/>";
    }
    case DsCgpRectangle: {
      pen k = pen_of(m, gc, true);
      return "<rect " + rect(dsrv_part_box(m, p)) + k.fill + k.stroke + "/>";
    }
    case DsCgpArc:
    case DsCgpPie: return arc(p, pen_of(m, gc, true));
    case DsCgpImage: {
      dsrv_box b = dsrv_part_box(m, p);
      int32_t pixmap = dsrv_part_number(p, DsNpixmap, 0), w, h;
      if (dsrv_pixmap_size(m, pixmap, &w, &h))
        return "<image " + rect(b) + " href=\"data:image/gif;base64," +
               base64(m.objects.at(pixmap).attributes.at(DsNdata).bytes) + "\"/>";
      // No GIF to show: a dashed box where the image would be.
      return "<rect " + rect(b) + " fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-dasharray=\"4 2\"/>";
    }
    default: return "";  // composites are drawn by their members
  }
}

}  // namespace

bool dsrv_svg(const dsrv_model& m, int32_t window, std::string* svg, std::string* why) {
  auto o = m.objects.find(window);
  if (o == m.objects.end()) {
    *why = "no window " + std::to_string(window);
    return false;
  }
  std::vector<const dsrv_subobject*> parts;
  auto st = m.store.stacks.find(window);
  if (st != m.store.stacks.end())
    for (int32_t id : st->second)
      if (const dsrv_subobject* p = dsrv_find_part(m, window, id)) parts.push_back(p);
  // The window's own size, else what its parts cover.
  int64_t width = 0, height = 0;
  auto size = [&](int32_t id) {
    auto a = o->second.attributes.find(id);
    return a == o->second.attributes.end() ? 0 : a->second.number;
  };
  width = size(DsNwidth), height = size(DsNheight);
  if (width <= 0 || height <= 0) {
    for (const dsrv_subobject* p : parts) {
      dsrv_box b = dsrv_part_box(m, *p);
      width = std::max(width, int64_t(b.x) + b.width + 1);
      height = std::max(height, int64_t(b.y) + b.height + 1);
    }
  }
  width = std::max<int64_t>(width, 1), height = std::max<int64_t>(height, 1);
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
       "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
  s += "<title>dsrv window " + num(window) + "</title>\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"#ffffff\"/>\n";
  for (const dsrv_subobject* p : parts) {
    std::string e = element(m, *p);
    if (!e.empty()) s += "<!-- part " + num(p->id) + " -->" + e + "\n";
  }
  s += "</svg>\n";
  *svg = std::move(s);
  return true;
}

bool dsrv_svg_write(const dsrv_model& m, int32_t window, const std::string& path, std::string* why) {
  std::string svg;
  if (!dsrv_svg(m, window, &svg, why)) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f || !f.write(svg.data(), std::streamsize(svg.size())) || !f.flush()) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}
