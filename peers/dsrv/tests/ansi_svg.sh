#!/bin/bash
# Renders a terminal capture with its colours (tmux capture-pane -p -e: text
# with SGR sequences) as an SVG picture, the way a person sees the screen:
# one cell of 9 x 18 pixels per character, the terminal's default colours
# and its 16 colours from a palette, bold, underline and reverse video.
# Blinking text is drawn in italics, so that a picture shows where it is.
#   ansi_svg.sh [--light] [--title TEXT] COLUMNS ROWS <CAPTURE >PICTURE.svg
#   ansi_svg.sh --cells [--light] COLUMNS ROWS <CAPTURE
# --light takes a light palette (dark text on white); the default is a dark
# one (light text on near-black). --cells writes what the picture would
# show, a line per cell that holds a character: "ROW COL FG BG FLAGS CHAR"
# (from 1; the colours as #rrggbb after reverse video; FLAGS of b bold, u
# underline, k blink, r reverse, or -), for the tests. Only awk: it runs
# where the tests run.
set -u
palette=dark title= cells=0
while [ $# -gt 0 ]; do
  case $1 in
    --light) palette=light; shift ;;
    --title) title=$2; shift 2 ;;
    --cells) cells=1; shift ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { echo "usage: ansi_svg.sh [--cells] [--light] [--title TEXT] COLUMNS ROWS <CAPTURE" >&2; exit 2; }
LC_ALL=C awk -v cols="$1" -v rows="$2" -v palette="$palette" -v title="$title" -v cells="$cells" '
function esc(s) {
  gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); gsub(/"/, "\\&quot;", s)
  return s
}
function reset() { fg = -1; bg = -1; bold = 0; und = 0; rev = 0; blink = 0 }
# An xterm 256-colour index as #rrggbb (the 16 first from the palette).
function c256(n,   r, g, b, v) {
  if (n < 16) return pal[n]
  if (n >= 232) { v = 8 + (n - 232) * 10; return sprintf("#%02x%02x%02x", v, v, v) }
  n -= 16; r = int(n / 36); g = int(n / 6) % 6; b = n % 6
  return sprintf("#%02x%02x%02x", r ? r * 40 + 55 : 0, g ? g * 40 + 55 : 0, b ? b * 40 + 55 : 0)
}
function sgr(params,   n, p, i, v) {
  if (params == "") params = "0"
  n = split(params, p, ";")
  for (i = 1; i <= n; i++) {
    v = p[i] + 0
    if (v == 0) reset()
    else if (v == 1) bold = 1
    else if (v == 4) und = 1
    else if (v == 5) blink = 1
    else if (v == 7) rev = 1
    else if (v == 22) bold = 0
    else if (v == 24) und = 0
    else if (v == 25) blink = 0
    else if (v == 27) rev = 0
    else if (v >= 30 && v <= 37) fg = v - 30
    else if (v == 39) fg = -1
    else if (v >= 40 && v <= 47) bg = v - 40
    else if (v == 49) bg = -1
    else if (v >= 90 && v <= 97) fg = v - 90 + 8
    else if (v >= 100 && v <= 107) bg = v - 100 + 8
    else if ((v == 38 || v == 48) && p[i + 1] == "5" && i + 2 <= n) {
      if (v == 38) fg = 1000 + p[i + 2]; else bg = 1000 + p[i + 2]
      i += 2
    }
  }
}
function colour(c, dflt) { return c < 0 ? dflt : c >= 1000 ? c256(c - 1000) : pal[c] }
BEGIN {
  split("#000000 #cd3131 #0dbc79 #bcbc00 #2472c8 #bc3fbc #11a8cd #e5e5e5 " \
        "#666666 #f14c4c #23d18b #d5d500 #3b8eea #d670d6 #29b8db #ffffff", q, " ")
  for (i = 0; i < 16; i++) pal[i] = q[i + 1]
  if (palette == "light") { dfg = "#1f1f1f"; dbg = "#ffffff" } else { dfg = "#d4d4d4"; dbg = "#1e1e1e" }
  cw = 9; ch = 18; pad = 6; top = title != "" ? 22 : 0
  W = cols * cw + 2 * pad; H = rows * ch + 2 * pad + top
  reset(); y = 0
  if (!cells) {
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", W, H, W, H
    printf "<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", W, H, dbg
    if (top) printf "<text x=\"%d\" y=\"16\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"13\" fill=\"%s\">%s</text>\n", pad, dfg, esc(title)
    printf "<g font-family=\"DejaVu Sans Mono, monospace\" font-size=\"15\" xml:space=\"preserve\">\n"
  }
}
y >= rows { next }
{
  line = $0; x = 0; n = length(line); k = 1
  while (k <= n && x < cols) {
    c = substr(line, k, 1)
    if (c == "\033" && substr(line, k + 1, 1) == "[") {
      j = k + 2
      while (j <= n && substr(line, j, 1) !~ /[@-~]/) j++
      if (substr(line, j, 1) == "m") sgr(substr(line, k + 2, j - k - 2))
      k = j + 1
      continue
    }
    # One character: a byte, or a UTF-8 sequence by its lead byte.
    len = 1
    if (c >= "\360") len = 4; else if (c >= "\340") len = 3; else if (c >= "\300") len = 2
    chr = substr(line, k, len); k += len
    f = colour(fg, dfg); b = colour(bg, dbg)
    if (bold && fg >= 0 && fg < 8) f = pal[fg + 8]
    if (rev) { t = f; f = b; b = t }
    px = pad + x * cw; py = pad + top + y * ch
    if (cells) {
      if (chr != " ") {
        fl = (bold ? "b" : "") (und ? "u" : "") (blink ? "k" : "") (rev ? "r" : "")
        printf "%d %d %s %s %s %s\n", y + 1, x + 1, f, b, fl == "" ? "-" : fl, chr
      }
      x++
      continue
    }
    if (b != dbg) printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", px, py, cw, ch, b
    if (chr != " ") {
      style = ""
      if (bold) style = style " font-weight=\"bold\""
      if (und) style = style " text-decoration=\"underline\""
      if (blink) style = style " font-style=\"italic\""
      printf "<text x=\"%d\" y=\"%d\" fill=\"%s\"%s>%s</text>\n", px, py + 14, f, style, esc(chr)
    } else if (und) {
      printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"%s\"/>\n", px, py + 16, cw, f
    }
    x++
  }
  y++
}
END { if (!cells) print "</g>\n</svg>" }
'
