# The document of the XML growth workloads (sourced by bench/grow/xml_*.sh):
#   xml_doc BYTES DOC PLAIN  a document of orders of about BYTES in DOC (the
#                            shape bench/xml.sh reads: an element with two
#                            attributes and three data elements a line), and
#                            in PLAIN what the plain writer makes of it
xml_doc() {
  awk -v want="$1" -v doc="$2" -v plain="$3" 'BEGIN {
    printf "<?xml version=\"1.0\"?>\n<orders>\n" >doc
    printf "<?xml version=\"1.0\"?><orders>" >plain
    size = 30
    for (n = 0; size < want; n++) {
      l = sprintf("<order id=\"%d\" kind=\"a&amp;b\"><name>Customer %d</name><qty>%d</qty><note>line of text &lt;%d&gt;</note></order>", n, n, n % 97, n)
      print l >doc; printf "%s", l >plain
      size += length(l) + 1
    }
    printf "</orders>\n" >doc; printf "</orders>" >plain
  }'
}
