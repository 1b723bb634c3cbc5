# The form of ottdspinput (form_store.sh): one field of each kind of value. The amount has
# three digits before the point and two after (V: the implied point),
# and a divisor of 100; the
# word shows its variable from the third character; the day is a date,
# the status an enumerate (spstatus: Active, Closed); a zoomed field (bit
# 4 of zoomcode) takes no input; the count is a long.
form file
size 8 49
position 0 3 10
header descr="Input" ftype=0 occurnr=1 step=1 cfba=7 coba=0 cosa=0 cfbn=7 cobn=0 cosn=0
text 2 1 0 "Amount:"
text 2 2 0 "Word:"
text 2 3 0 "Day:"
text 2 4 0 "Status:"
text 2 5 0 "Zoomed:"
text 2 6 0 "Count:"
field row=1 col=11 name=inp.amount domain=spamount oformat="ZZ9V99" divf=100 digv=6 inpfld=1 echo=1 wait=1
field row=2 col=11 name=inp.word type_key=s sttp=3 digv=6 inpfld=1 echo=1 wait=1
field row=3 col=11 name=inp.day domain=spdate digv=8 inpfld=1 echo=1 wait=1
field row=4 col=11 name=inp.status domain=spstatus digv=8 inpfld=1 echo=1 wait=1
field row=5 col=11 name=inp.zoomed type_key=l digv=4 zoomcode=4 inpfld=1 echo=1 wait=1
field row=6 col=11 name=inp.count domain=spcount digv=9 inpfld=1 echo=1 wait=1
