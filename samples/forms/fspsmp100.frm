# The sample's form: the parent table spsmp100 (session spsmp1002m000,
# form code spsmp100). 9 lines of 50 columns at line 4, column 11 of the
# screen, in a box (code feature 1: line drawing), with its texts; the
# fields show the table's code and name, and a count of the domain
# spcount that is no column of the table: it takes whole numbers only, and
# the field editor refuses anything else with a message.
form file
size 8 49
position 0 3 10
header descr="Parent rows" ftype=0 occurnr=1 step=1 rbox=1 tbox=1 cfba=7 coba=0 cosa=0 cfbn=7 cobn=0 cosn=0
text 2 1 1 "Sample parent rows"
text 2 3 0 "Code:"
text 2 4 0 "Name:"
text 2 5 0 "Count:"
text 2 6 0 "F10 ends."
field row=3 col=9 name=spsmp100.code inpfld=1 difl=1 echo=1 wait=1
field row=4 col=9 name=spsmp100.name inpfld=1 difl=1 echo=1 wait=1
field row=5 col=9 name=sample.count domain=spcount inpfld=1 difl=1 echo=1 wait=1
