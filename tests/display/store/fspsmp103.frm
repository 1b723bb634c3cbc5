# The form of ottdspdorp (dorp.sh): where an empty field's edit starts.
# prev (dorp 0) starts from its previous value; dflt (dorp 1) from its
# default, 42; none (dorp 1, no default) from 0 whatever its previous
# value; word (dorp 1) from its default text.
form file
size 5 29
position 0 3 10
header descr="Defaults" ftype=0 occurnr=1 step=1 cfba=7 coba=0 cosa=0 cfbn=7 cobn=0 cosn=0
text 2 1 0 "Prev:"
text 2 2 0 "Dflt:"
text 2 3 0 "None:"
text 2 4 0 "Word:"
field row=1 col=9 name=dp.prev type_key=l digv=4 dorp=0 inpfld=1 echo=1 wait=1
field row=2 col=9 name=dp.dflt type_key=l digv=4 dorp=1 deflt="42" inpfld=1 echo=1 wait=1
field row=3 col=9 name=dp.none type_key=l digv=4 dorp=1 inpfld=1 echo=1 wait=1
field row=4 col=9 name=dp.word type_key=s digv=6 dorp=1 deflt='"abc"' inpfld=1 echo=1 wait=1
