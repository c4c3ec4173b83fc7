6
0 %NO_PW% &bulletins/news.txt
0 %NO_PW% @ABOUT.ASC
0 %NO_PW% #doors/sysinfo.sh
0 %NO_PW% !true doors hello.sh %NO_DROP_FILE%
50 %NO_PW% &bulletins/staff.txt
0 %NO_PW% ~main
