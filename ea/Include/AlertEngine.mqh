//+------------------------------------------------------------------+
//| AlertEngine: price alerts of the account the terminal is logged  |
//| in to. An alert watches the price, an EMA or an RSI of a symbol  |
//| and fires when that value crosses its level; the engine keeps     |
//| the alerts of every account it has seen and shows the current    |
//| one's. Alerts live as long as the EA runs.                       |
//+------------------------------------------------------------------+
#define ALERT_CAPACITY      200
#define ALERT_MAX_LENGTH    500
#define ALERT_BARS_CAPACITY 1600

struct PriceAlert
  {
   long              account;
   string            id;
   string            symbol;
   string            kind;
   string            condition;
   double            level;
   string            timeframe;
   int               length;
   string            source;
   string            repeat;
   bool              onBarClose;
   string            message;
   bool              active;
   bool              notifyTelegram;
   long              createdAt;
   long              firedAt;
   int               fireCount;
   // evaluation state
   bool              hasLast;
   double            lastValue;
   long              lastBarTime;
  };

PriceAlert g_alerts[ALERT_CAPACITY];
int        g_alertCount = 0;
long       g_alertAccount = 0;
MqlRates   g_alertBars[ALERT_BARS_CAPACITY];

// Firings of the last evaluation, as ALERT_FIRED lines.
string g_firedLines[ALERT_CAPACITY];

void AlertsFollowAccount()
  {
   g_alertAccount = AccountInfoInteger(ACCOUNT_LOGIN);
  }

int AlertFind(const string &id)
  {
   for(int i = 0; i < g_alertCount; i++)
      if(g_alerts[i].account == g_alertAccount && g_alerts[i].id == id)
         return i;
   return -1;
  }

string AlertItemJson(const int i)
  {
   return "{\"id\":" + JsonQuote(g_alerts[i].id) +
          ",\"symbol\":" + JsonQuote(g_alerts[i].symbol) +
          ",\"kind\":\"" + g_alerts[i].kind + "\"" +
          ",\"condition\":\"" + g_alerts[i].condition + "\"" +
          ",\"level\":" + JsonPrice(g_alerts[i].level) +
          ",\"timeframe\":\"" + g_alerts[i].timeframe + "\"" +
          ",\"length\":" + IntegerToString(g_alerts[i].length) +
          ",\"source\":" + JsonQuote(g_alerts[i].source) +
          ",\"repeat\":\"" + g_alerts[i].repeat + "\"" +
          ",\"onBarClose\":" + JsonBool(g_alerts[i].onBarClose) +
          ",\"message\":" + JsonQuote(g_alerts[i].message) +
          ",\"active\":" + JsonBool(g_alerts[i].active) +
          ",\"notifyTelegram\":" + JsonBool(g_alerts[i].notifyTelegram) +
          ",\"createdAt\":" + IntegerToString(g_alerts[i].createdAt) +
          ",\"firedAt\":" + IntegerToString(g_alerts[i].firedAt) +
          ",\"fireCount\":" + IntegerToString(g_alerts[i].fireCount) + "}";
  }

// The ALERTS line of the current account, with an error when not empty.
string AlertsListLine(const string error)
  {
   string items = "";
   int written = 0;
   for(int i = 0; i < g_alertCount; i++)
     {
      if(g_alerts[i].account != g_alertAccount)
         continue;
      if(written > 0)
         items += ",";
      items += AlertItemJson(i);
      written++;
     }
   string line = "{\"type\":\"ALERTS\",\"accountLogin\":" + IntegerToString(g_alertAccount) + ",\"items\":[" + items + "]";
   if(error != "")
      line += ",\"error\":" + JsonQuote(error);
   line += "}";
   return line;
  }

bool AlertSourceKnown(const string &source)
  {
   return source == "close" || source == "open" || source == "high" || source == "low";
  }

// Inserts or updates the alert of a SET_ALERT line; false with the reason
// when the alert is refused.
bool AlertUpsert(const string &line, string &error)
  {
   AlertsFollowAccount();
   string id = JsonGetString(line, "id", "");
   string symbol = JsonGetString(line, "symbol", "");
   string kind = JsonGetString(line, "kind", "");
   string condition = JsonGetString(line, "condition", "");
   string timeframe = JsonGetString(line, "timeframe", "M15");
   int length = (int)JsonGetLong(line, "length", 14);
   string source = JsonGetString(line, "source", "close");
   string repeat = JsonGetString(line, "repeat", "ONCE");
   ENUM_TIMEFRAMES period;
   if(id == "")
     {
      error = "An alert needs an id";
      return false;
     }
   if(symbol == "" || !SymbolSelect(symbol, true))
     {
      error = "Unknown symbol: " + symbol;
      return false;
     }
   if(kind != "PRICE" && kind != "EMA" && kind != "RSI")
     {
      error = "Unknown alert kind: " + kind;
      return false;
     }
   if(condition != "CROSS_UP" && condition != "CROSS_DOWN" && condition != "CROSS")
     {
      error = "Unknown alert condition: " + condition;
      return false;
     }
   if(!JsonTimeframe(timeframe, period))
     {
      error = "Unknown timeframe: " + timeframe;
      return false;
     }
   if(kind != "PRICE" && (length < 1 || length > ALERT_MAX_LENGTH))
     {
      error = StringFormat("The indicator length must be between 1 and %d", ALERT_MAX_LENGTH);
      return false;
     }
   if(!AlertSourceKnown(source))
     {
      error = "Unknown alert source: " + source;
      return false;
     }
   if(repeat != "ONCE" && repeat != "EVERY")
     {
      error = "Unknown alert repeat: " + repeat;
      return false;
     }
   int i = AlertFind(id);
   if(i < 0)
     {
      if(g_alertCount >= ALERT_CAPACITY)
        {
         error = StringFormat("No room for more alerts (at most %d)", ALERT_CAPACITY);
         return false;
        }
      i = g_alertCount;
      g_alertCount++;
      g_alerts[i].account = g_alertAccount;
      g_alerts[i].id = id;
      g_alerts[i].createdAt = 0;
     }
   g_alerts[i].symbol = symbol;
   g_alerts[i].kind = kind;
   g_alerts[i].condition = condition;
   g_alerts[i].level = JsonGetDouble(line, "level", 0.0);
   g_alerts[i].timeframe = timeframe;
   g_alerts[i].length = length;
   g_alerts[i].source = source;
   g_alerts[i].repeat = repeat;
   g_alerts[i].onBarClose = JsonGetBool(line, "onBarClose", false);
   g_alerts[i].message = JsonGetString(line, "message", "");
   g_alerts[i].active = JsonGetBool(line, "active", true);
   g_alerts[i].notifyTelegram = JsonGetBool(line, "notifyTelegram", false);
   long createdAt = JsonGetLong(line, "createdAt", 0);
   if(createdAt > 0)
      g_alerts[i].createdAt = createdAt;
   else if(g_alerts[i].createdAt == 0)
      g_alerts[i].createdAt = (long)TimeCurrent();
   g_alerts[i].firedAt = JsonGetLong(line, "firedAt", 0);
   g_alerts[i].fireCount = (int)JsonGetLong(line, "fireCount", 0);
   // A changed alert is armed afresh: the next value is its starting point.
   g_alerts[i].hasLast = false;
   g_alerts[i].lastValue = 0.0;
   g_alerts[i].lastBarTime = 0;
   return true;
  }

void AlertDelete(const string &id)
  {
   AlertsFollowAccount();
   int i = AlertFind(id);
   if(i < 0)
      return;
   for(int j = i + 1; j < g_alertCount; j++)
     {
      g_alerts[j - 1].account = g_alerts[j].account;
      g_alerts[j - 1].id = g_alerts[j].id;
      g_alerts[j - 1].symbol = g_alerts[j].symbol;
      g_alerts[j - 1].kind = g_alerts[j].kind;
      g_alerts[j - 1].condition = g_alerts[j].condition;
      g_alerts[j - 1].level = g_alerts[j].level;
      g_alerts[j - 1].timeframe = g_alerts[j].timeframe;
      g_alerts[j - 1].length = g_alerts[j].length;
      g_alerts[j - 1].source = g_alerts[j].source;
      g_alerts[j - 1].repeat = g_alerts[j].repeat;
      g_alerts[j - 1].onBarClose = g_alerts[j].onBarClose;
      g_alerts[j - 1].message = g_alerts[j].message;
      g_alerts[j - 1].active = g_alerts[j].active;
      g_alerts[j - 1].notifyTelegram = g_alerts[j].notifyTelegram;
      g_alerts[j - 1].createdAt = g_alerts[j].createdAt;
      g_alerts[j - 1].firedAt = g_alerts[j].firedAt;
      g_alerts[j - 1].fireCount = g_alerts[j].fireCount;
      g_alerts[j - 1].hasLast = g_alerts[j].hasLast;
      g_alerts[j - 1].lastValue = g_alerts[j].lastValue;
      g_alerts[j - 1].lastBarTime = g_alerts[j].lastBarTime;
     }
   g_alertCount--;
  }

double AlertBarValue(const int bar, const string &source)
  {
   if(source == "open")
      return g_alertBars[bar].open;
   if(source == "high")
      return g_alertBars[bar].high;
   if(source == "low")
      return g_alertBars[bar].low;
   return g_alertBars[bar].close;
  }

// The watched value of alert i on the bar `shift` back (0: the forming bar,
// whose close is the current price); false when the bars are not there.
bool AlertValue(const int i, const int shift, double &value)
  {
   ENUM_TIMEFRAMES period;
   if(!JsonTimeframe(g_alerts[i].timeframe, period))
      return false;
   if(g_alerts[i].kind == "PRICE" && shift == 0)
     {
      value = SymbolInfoDouble(g_alerts[i].symbol, SYMBOL_BID);
      return value > 0;
     }
   int length = MathMax(g_alerts[i].length, 1);
   int want = (g_alerts[i].kind == "PRICE") ? 1 : MathMin(length * 3 + 1, ALERT_BARS_CAPACITY);
   int got = CopyRates(g_alerts[i].symbol, period, shift, want, g_alertBars);
   if(got <= 0)
      return false;
   if(g_alerts[i].kind == "PRICE")
     {
      value = AlertBarValue(got - 1, g_alerts[i].source);
      return true;
     }
   if(g_alerts[i].kind == "EMA")
     {
      if(got < length)
         return false;
      double ema = 0.0;
      for(int b = 0; b < length; b++)
         ema += AlertBarValue(b, g_alerts[i].source);
      ema /= length;
      double alpha = 2.0 / (length + 1.0);
      for(int b = length; b < got; b++)
         ema = alpha * AlertBarValue(b, g_alerts[i].source) + (1.0 - alpha) * ema;
      value = ema;
      return true;
     }
   // RSI with Wilder's smoothing.
   if(got < length + 1)
      return false;
   double gain = 0.0;
   double loss = 0.0;
   for(int b = 1; b <= length; b++)
     {
      double change = AlertBarValue(b, g_alerts[i].source) - AlertBarValue(b - 1, g_alerts[i].source);
      if(change > 0)
         gain += change;
      else
         loss -= change;
     }
   gain /= length;
   loss /= length;
   for(int b = length + 1; b < got; b++)
     {
      double change = AlertBarValue(b, g_alerts[i].source) - AlertBarValue(b - 1, g_alerts[i].source);
      gain = (gain * (length - 1) + MathMax(change, 0.0)) / length;
      loss = (loss * (length - 1) + MathMax(-change, 0.0)) / length;
     }
   if(loss <= 0.0)
      value = (gain <= 0.0) ? 50.0 : 100.0;
   else
      value = 100.0 - 100.0 / (1.0 + gain / loss);
   return true;
  }

// The bar time `shift` back, 0 when unknown.
long AlertBarTime(const int i, const int shift)
  {
   ENUM_TIMEFRAMES period;
   if(!JsonTimeframe(g_alerts[i].timeframe, period))
      return 0;
   if(CopyRates(g_alerts[i].symbol, period, shift, 1, g_alertBars) != 1)
      return 0;
   return (long)g_alertBars[0].time;
  }

string AlertFiredLine(const int f)
  {
   return g_firedLines[f];
  }

string AlertBuildFired(const int i, const string direction, const double value)
  {
   MqlTick tick;
   double price = 0.0;
   long timeMsc = 0;
   if(SymbolInfoTick(g_alerts[i].symbol, tick))
     {
      price = tick.bid;
      timeMsc = tick.time_msc;
     }
   string eventId = StringFormat("%I64d-%s-%I64d-%d", g_alerts[i].account, g_alerts[i].id, timeMsc,
                                 g_alerts[i].fireCount);
   return "{\"type\":\"ALERT_FIRED\",\"eventId\":" + JsonQuote(eventId) +
          ",\"accountLogin\":" + IntegerToString(g_alerts[i].account) +
          ",\"id\":" + JsonQuote(g_alerts[i].id) +
          ",\"symbol\":" + JsonQuote(g_alerts[i].symbol) +
          ",\"kind\":\"" + g_alerts[i].kind + "\"" +
          ",\"condition\":\"" + g_alerts[i].condition + "\"" +
          ",\"direction\":\"" + direction + "\"" +
          ",\"level\":" + JsonPrice(g_alerts[i].level) +
          ",\"price\":" + JsonPrice(price) +
          ",\"value\":" + JsonPrice(value) +
          ",\"timeframe\":\"" + g_alerts[i].timeframe + "\"" +
          ",\"length\":" + IntegerToString(g_alerts[i].length) +
          ",\"message\":" + JsonQuote(g_alerts[i].message) +
          ",\"notifyTelegram\":" + JsonBool(g_alerts[i].notifyTelegram) +
          ",\"repeat\":\"" + g_alerts[i].repeat + "\"" +
          ",\"time\":" + IntegerToString((long)TimeCurrent()) + "}";
  }

// Evaluates the active alerts of the current account; returns the number
// of firings (their lines through AlertFiredLine) and sets `changed` when
// a firing changed the list.
int AlertsEvaluate(bool &changed)
  {
   changed = false;
   AlertsFollowAccount();
   int fired = 0;
   for(int i = 0; i < g_alertCount; i++)
     {
      if(g_alerts[i].account != g_alertAccount || !g_alerts[i].active)
         continue;
      double previous = 0.0;
      double value = 0.0;
      if(g_alerts[i].onBarClose)
        {
         long barTime = AlertBarTime(i, 1);
         if(barTime == 0 || barTime == g_alerts[i].lastBarTime)
            continue;
         bool first = (g_alerts[i].lastBarTime == 0);
         g_alerts[i].lastBarTime = barTime;
         if(first || !AlertValue(i, 2, previous) || !AlertValue(i, 1, value))
            continue;
        }
      else
        {
         if(!AlertValue(i, 0, value))
            continue;
         bool first = !g_alerts[i].hasLast;
         previous = g_alerts[i].lastValue;
         g_alerts[i].lastValue = value;
         g_alerts[i].hasLast = true;
         if(first)
            continue;
        }
      double level = g_alerts[i].level;
      bool up = (previous < level && value >= level);
      bool down = (previous > level && value <= level);
      string condition = g_alerts[i].condition;
      bool fires = (condition == "CROSS_UP" && up) || (condition == "CROSS_DOWN" && down) ||
                   (condition == "CROSS" && (up || down));
      if(!fires)
         continue;
      g_alerts[i].fireCount++;
      g_alerts[i].firedAt = (long)TimeCurrent();
      if(g_alerts[i].repeat == "ONCE")
         g_alerts[i].active = false;
      g_firedLines[fired] = AlertBuildFired(i, up ? "UP" : "DOWN", value);
      fired++;
      changed = true;
     }
   return fired;
  }
//+------------------------------------------------------------------+
