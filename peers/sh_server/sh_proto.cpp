// The shell server's request decoder and the word splitter.
#include "peers/sh_server/sh_proto.h"

#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_stream.h"

// Decodes a request from the stream and splits its argument text into words. Fields are read in
// wire order, and after a text that is too long the reading goes on to the last field, so the
// server can refuse that request and still find the start of the next. End of input at the program
// text returns at once.
bool sh_read_request(al_stream* rd, sh_request* out) {
  std::string buf(SH_TEXT_MAX + 1, '\0');
  // size counts the NUL: at most size - 1 characters are taken.
  auto text = [&](std::string* to, size_t size) {
    bool ok = fs_get_text(rd, buf.data(), size);
    *to = buf.c_str();
    return ok;
  };
  bool ok = text(&out->program, SH_PROGRAM_MAX);
  if (rd->flags & SF_EOF) return false;
  // The read stands before ok, so && cannot skip it after an earlier failure.
  ok = text(&out->args, SH_ARGS_MAX) && ok;
  out->pid = int32_t(sget_long(rd));
  out->mode = sget_long(rd);
  for (std::string& t : out->text) ok = text(&t, SH_TEXT_MAX) && ok;
  return ok && !(rd->flags & (SF_EOF | SF_ERR));
}

std::vector<std::string> sh_split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    if (ch == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      cur += '"';
      in_word = true;
      i++;
    } else if (ch == '"') {
      quoted = !quoted;
      // Marks a word even when nothing is between the quotes: a "" "b c" gives three words, the
      // second empty.
      in_word = true;
    } else if ((ch == ' ' || ch == '\t') && !quoted) {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += ch;
      in_word = true;
    }
  }
  if (in_word) words.push_back(cur);
  return words;
}
