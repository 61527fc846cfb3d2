<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tessavar</title>
<link rel="icon" href="/favicon.png">
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
fieldset { border: 1px solid #bbb; margin: 0 0 1em 0; padding: 0.6em 1em; }
legend { font-weight: bold; }
div.choice { margin: 0.5em 0; }
p.last { color: #555; }
</style>
</head>
<body>
<form method="post" action="/submitform.html">
<input type="hidden" name="recnum" value="<RECNUM>">
<p><label><input type="checkbox" name="active" <ACTIVECHECK>> <ACTIVE></label></p>
<p class="last"><LASTSEND></p>
<fieldset>
<div class="choice">
<label><input type="radio" name="schedtype" value="1" <SCHEDTYPE1>> <EVERY></label>
<select name="hour">
<option value="1" <HOUR1>>1</option>
<option value="2" <HOUR2>>2</option>
<option value="3" <HOUR3>>3</option>
<option value="4" <HOUR4>>4</option>
<option value="5" <HOUR5>>5</option>
<option value="6" <HOUR6>>6</option>
<option value="7" <HOUR7>>7</option>
<option value="8" <HOUR8>>8</option>
<option value="9" <HOUR9>>9</option>
<option value="10" <HOUR10>>10</option>
<option value="11" <HOUR11>>11</option>
<option value="12" <HOUR12>>12</option>
<option value="13" <HOUR13>>13</option>
<option value="14" <HOUR14>>14</option>
<option value="15" <HOUR15>>15</option>
<option value="16" <HOUR16>>16</option>
<option value="17" <HOUR17>>17</option>
<option value="18" <HOUR18>>18</option>
<option value="19" <HOUR19>>19</option>
<option value="20" <HOUR20>>20</option>
<option value="21" <HOUR21>>21</option>
<option value="22" <HOUR22>>22</option>
<option value="23" <HOUR23>>23</option>
<option value="24" <HOUR24>>24</option>
</select>
<HOURS>
</div>
<div class="choice">
<label><input type="radio" name="schedtype" value="2" <SCHEDTYPE2>> <EVERY></label>
<select name="day">
<option value="0" <DAY0>><DAYNAME_A></option>
<option value="1" <DAY1>><DAYNAME_B></option>
<option value="2" <DAY2>><DAYNAME_C></option>
<option value="3" <DAY3>>&#8213;&#8213;</option>
<option value="4" <DAY4>><DAYNAME_1></option>
<option value="5" <DAY5>><DAYNAME_2></option>
<option value="6" <DAY6>><DAYNAME_3></option>
<option value="7" <DAY7>><DAYNAME_4></option>
<option value="8" <DAY8>><DAYNAME_5></option>
<option value="9" <DAY9>><DAYNAME_6></option>
<option value="10" <DAY10>><DAYNAME_7></option>
</select>
<AT> <input type="time" name="time1" value="<TIME1>">
</div>
<div class="choice">
<label><input type="radio" name="schedtype" value="3" <SCHEDTYPE3>> <EVERYMONTH></label>
<select name="monthday">
<option value="1" <MONTHDAY1>>1</option>
<option value="2" <MONTHDAY2>>2</option>
<option value="3" <MONTHDAY3>>3</option>
<option value="4" <MONTHDAY4>>4</option>
<option value="5" <MONTHDAY5>>5</option>
<option value="6" <MONTHDAY6>>6</option>
<option value="7" <MONTHDAY7>>7</option>
<option value="8" <MONTHDAY8>>8</option>
<option value="9" <MONTHDAY9>>9</option>
<option value="10" <MONTHDAY10>>10</option>
<option value="11" <MONTHDAY11>>11</option>
<option value="12" <MONTHDAY12>>12</option>
<option value="13" <MONTHDAY13>>13</option>
<option value="14" <MONTHDAY14>>14</option>
<option value="15" <MONTHDAY15>>15</option>
<option value="16" <MONTHDAY16>>16</option>
<option value="17" <MONTHDAY17>>17</option>
<option value="18" <MONTHDAY18>>18</option>
<option value="19" <MONTHDAY19>>19</option>
<option value="20" <MONTHDAY20>>20</option>
<option value="21" <MONTHDAY21>>21</option>
<option value="22" <MONTHDAY22>>22</option>
<option value="23" <MONTHDAY23>>23</option>
<option value="24" <MONTHDAY24>>24</option>
<option value="25" <MONTHDAY25>>25</option>
<option value="26" <MONTHDAY26>>26</option>
<option value="27" <MONTHDAY27>>27</option>
<option value="28" <MONTHDAY28>>28</option>
<option value="29" <MONTHDAY29>>29</option>
<option value="30" <MONTHDAY30>>30</option>
<option value="31" <MONTHDAY31>>31</option>
</select>
<AT> <input type="time" name="time2" value="<TIME2>">
</div>
<div class="choice">
<label><input type="radio" name="schedtype" value="4" <SCHEDTYPE4>> <ONCEAYEAR></label>
<select name="month">
<option value="1" <MONTH1>><MONTHNAME1></option>
<option value="2" <MONTH2>><MONTHNAME2></option>
<option value="3" <MONTH3>><MONTHNAME3></option>
<option value="4" <MONTH4>><MONTHNAME4></option>
<option value="5" <MONTH5>><MONTHNAME5></option>
<option value="6" <MONTH6>><MONTHNAME6></option>
<option value="7" <MONTH7>><MONTHNAME7></option>
<option value="8" <MONTH8>><MONTHNAME8></option>
<option value="9" <MONTH9>><MONTHNAME9></option>
<option value="10" <MONTH10>><MONTHNAME10></option>
<option value="11" <MONTH11>><MONTHNAME11></option>
<option value="12" <MONTH12>><MONTHNAME12></option>
</select>
<select name="monthday2">
<option value="1" <MONTHDAY2_1>>1</option>
<option value="2" <MONTHDAY2_2>>2</option>
<option value="3" <MONTHDAY2_3>>3</option>
<option value="4" <MONTHDAY2_4>>4</option>
<option value="5" <MONTHDAY2_5>>5</option>
<option value="6" <MONTHDAY2_6>>6</option>
<option value="7" <MONTHDAY2_7>>7</option>
<option value="8" <MONTHDAY2_8>>8</option>
<option value="9" <MONTHDAY2_9>>9</option>
<option value="10" <MONTHDAY2_10>>10</option>
<option value="11" <MONTHDAY2_11>>11</option>
<option value="12" <MONTHDAY2_12>>12</option>
<option value="13" <MONTHDAY2_13>>13</option>
<option value="14" <MONTHDAY2_14>>14</option>
<option value="15" <MONTHDAY2_15>>15</option>
<option value="16" <MONTHDAY2_16>>16</option>
<option value="17" <MONTHDAY2_17>>17</option>
<option value="18" <MONTHDAY2_18>>18</option>
<option value="19" <MONTHDAY2_19>>19</option>
<option value="20" <MONTHDAY2_20>>20</option>
<option value="21" <MONTHDAY2_21>>21</option>
<option value="22" <MONTHDAY2_22>>22</option>
<option value="23" <MONTHDAY2_23>>23</option>
<option value="24" <MONTHDAY2_24>>24</option>
<option value="25" <MONTHDAY2_25>>25</option>
<option value="26" <MONTHDAY2_26>>26</option>
<option value="27" <MONTHDAY2_27>>27</option>
<option value="28" <MONTHDAY2_28>>28</option>
<option value="29" <MONTHDAY2_29>>29</option>
<option value="30" <MONTHDAY2_30>>30</option>
<option value="31" <MONTHDAY2_31>>31</option>
</select>
<AT> <input type="time" name="time3" value="<TIME3>">
</div>
<div class="choice">
<label><input type="radio" name="schedtype" value="5" <SCHEDTYPE5>> <PROGRESSIVE></label>
<select name="hour2">
<option value="1" <DAYS1>>1</option>
<option value="2" <DAYS2>>2</option>
<option value="3" <DAYS3>>3</option>
<option value="4" <DAYS4>>4</option>
<option value="5" <DAYS5>>5</option>
<option value="6" <DAYS6>>6</option>
<option value="7" <DAYS7>>7</option>
<option value="8" <DAYS8>>8</option>
<option value="9" <DAYS9>>9</option>
<option value="10" <DAYS10>>10</option>
<option value="11" <DAYS11>>11</option>
<option value="12" <DAYS12>>12</option>
<option value="13" <DAYS13>>13</option>
<option value="14" <DAYS14>>14</option>
<option value="15" <DAYS15>>15</option>
<option value="16" <DAYS16>>16</option>
<option value="17" <DAYS17>>17</option>
<option value="18" <DAYS18>>18</option>
<option value="19" <DAYS19>>19</option>
<option value="20" <DAYS20>>20</option>
<option value="21" <DAYS21>>21</option>
<option value="22" <DAYS22>>22</option>
<option value="23" <DAYS23>>23</option>
<option value="24" <DAYS24>>24</option>
<option value="25" <DAYS25>>25</option>
<option value="26" <DAYS26>>26</option>
<option value="27" <DAYS27>>27</option>
<option value="28" <DAYS28>>28</option>
<option value="29" <DAYS29>>29</option>
<option value="30" <DAYS30>>30</option>
</select>
<DECREASE>
<select name="percent">
<option value="1" <PERCENT1>>1</option>
<option value="2" <PERCENT2>>2</option>
<option value="3" <PERCENT3>>3</option>
<option value="4" <PERCENT4>>4</option>
<option value="5" <PERCENT5>>5</option>
<option value="6" <PERCENT6>>6</option>
<option value="7" <PERCENT7>>7</option>
<option value="8" <PERCENT8>>8</option>
<option value="9" <PERCENT9>>9</option>
<option value="10" <PERCENT10>>10</option>
<option value="15" <PERCENT15>>15</option>
<option value="20" <PERCENT20>>20</option>
<option value="25" <PERCENT25>>25</option>
<option value="30" <PERCENT30>>30</option>
<option value="35" <PERCENT35>>35</option>
<option value="40" <PERCENT40>>40</option>
<option value="50" <PERCENT50>>50</option>
</select>
<PERCENT>
</div>
</fieldset>
<p><label><input type="checkbox" name="hasstart" <HASSTART>> <STARTTEXT></label> <input type="date" name="startdate" value="<STARTDATE>"></p>
<p><label><input type="checkbox" name="hasend" <HASEND>> <ENDTEXT></label> <input type="date" name="enddate" value="<ENDDATE>"></p>
<p><input type="submit" value="<SAVE>"></p>
</form>
</body>
</html>
