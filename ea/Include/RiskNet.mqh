//+------------------------------------------------------------------+
//| RiskNet: the Risk Guard's loss limits as the EA last received    |
//| them, kept per link and enforced in the terminal when no         |
//| application is there to do it. They are stored in the terminal's |
//| global variables (which outlive a restart) under the link and the |
//| account they belong to.                                          |
//+------------------------------------------------------------------+
struct RiskLimits
  {
   bool              valid;
   long              accountLogin;
   long              brokerDayKey;
   double            dayStartEquity;
   double            dailyLossLimit;
   double            peakEquity;
   double            maxLossLimit;
   bool              autoFlatten;
   bool              locked;
   bool              permanentLock;
  };

void RiskNetReset(RiskLimits &limits)
  {
   limits.valid = false;
   limits.accountLogin = 0;
   limits.brokerDayKey = 0;
   limits.dayStartEquity = 0.0;
   limits.dailyLossLimit = 0.0;
   limits.peakEquity = 0.0;
   limits.maxLossLimit = 0.0;
   limits.autoFlatten = false;
   limits.locked = false;
   limits.permanentLock = false;
  }

void RiskNetCopy(RiskLimits &from, RiskLimits &to)
  {
   to.valid = from.valid;
   to.accountLogin = from.accountLogin;
   to.brokerDayKey = from.brokerDayKey;
   to.dayStartEquity = from.dayStartEquity;
   to.dailyLossLimit = from.dailyLossLimit;
   to.peakEquity = from.peakEquity;
   to.maxLossLimit = from.maxLossLimit;
   to.autoFlatten = from.autoFlatten;
   to.locked = from.locked;
   to.permanentLock = from.permanentLock;
  }

// Reads a RISK_LIMITS line; false when a member is missing or mistyped,
// so that half a line never replaces good limits.
bool RiskNetParse(const string &line, RiskLimits &limits)
  {
   RiskNetReset(limits);
   string raw;
   string numbers[6] = {"accountLogin", "brokerDayKey", "dayStartEquity", "dailyLossLimit", "peakEquity", "maxLossLimit"};
   for(int i = 0; i < 6; i++)
      if(!JsonFindMember(line, numbers[i], raw) || !JsonIsNumber(raw))
         return false;
   string flags[3] = {"autoFlatten", "locked", "permanentLock"};
   for(int i = 0; i < 3; i++)
      if(!JsonFindMember(line, flags[i], raw) || (raw != "true" && raw != "false"))
         return false;
   limits.valid = true;
   limits.accountLogin = JsonGetLong(line, "accountLogin", 0);
   limits.brokerDayKey = JsonGetLong(line, "brokerDayKey", 0);
   limits.dayStartEquity = JsonGetDouble(line, "dayStartEquity", 0.0);
   limits.dailyLossLimit = JsonGetDouble(line, "dailyLossLimit", 0.0);
   limits.peakEquity = JsonGetDouble(line, "peakEquity", 0.0);
   limits.maxLossLimit = JsonGetDouble(line, "maxLossLimit", 0.0);
   limits.autoFlatten = JsonGetBool(line, "autoFlatten", false);
   limits.locked = JsonGetBool(line, "locked", false);
   limits.permanentLock = JsonGetBool(line, "permanentLock", false);
   return limits.accountLogin != 0;
  }

string RiskNetKey(const int link, const long login, const string field)
  {
   return "Vantorix.Net." + IntegerToString(link) + "." + IntegerToString(login) + "." + field;
  }

void RiskNetStore(const int link, RiskLimits &limits)
  {
   if(!limits.valid)
      return;
   long login = limits.accountLogin;
   GlobalVariableSet(RiskNetKey(link, login, "day"), (double)limits.brokerDayKey);
   GlobalVariableSet(RiskNetKey(link, login, "dse"), limits.dayStartEquity);
   GlobalVariableSet(RiskNetKey(link, login, "dll"), limits.dailyLossLimit);
   GlobalVariableSet(RiskNetKey(link, login, "peak"), limits.peakEquity);
   GlobalVariableSet(RiskNetKey(link, login, "mll"), limits.maxLossLimit);
   GlobalVariableSet(RiskNetKey(link, login, "af"), limits.autoFlatten ? 1.0 : 0.0);
   GlobalVariableSet(RiskNetKey(link, login, "lk"), limits.locked ? 1.0 : 0.0);
   GlobalVariableSet(RiskNetKey(link, login, "pl"), limits.permanentLock ? 1.0 : 0.0);
   // Written last: a store cut short leaves no limits rather than half ones.
   GlobalVariableSet(RiskNetKey(link, login, "ok"), 1.0);
   GlobalVariablesFlush();
  }

// The limits this link left for the account, or none.
void RiskNetLoad(const int link, const long login, RiskLimits &limits)
  {
   RiskNetReset(limits);
   double ok = 0.0;
   if(!GlobalVariableGet(RiskNetKey(link, login, "ok"), ok) || ok != 1.0)
      return;
   limits.valid = true;
   limits.accountLogin = login;
   limits.brokerDayKey = (long)GlobalVariableGet(RiskNetKey(link, login, "day"));
   limits.dayStartEquity = GlobalVariableGet(RiskNetKey(link, login, "dse"));
   limits.dailyLossLimit = GlobalVariableGet(RiskNetKey(link, login, "dll"));
   limits.peakEquity = GlobalVariableGet(RiskNetKey(link, login, "peak"));
   limits.maxLossLimit = GlobalVariableGet(RiskNetKey(link, login, "mll"));
   limits.autoFlatten = GlobalVariableGet(RiskNetKey(link, login, "af")) != 0.0;
   limits.locked = GlobalVariableGet(RiskNetKey(link, login, "lk")) != 0.0;
   limits.permanentLock = GlobalVariableGet(RiskNetKey(link, login, "pl")) != 0.0;
  }

void RiskNetClear(const int link, RiskLimits &limits)
  {
   if(limits.valid)
     {
      GlobalVariableDel(RiskNetKey(link, limits.accountLogin, "ok"));
      GlobalVariablesFlush();
     }
   RiskNetReset(limits);
  }

bool RiskNetIsLocked(RiskLimits &limits, const long login)
  {
   return limits.valid && limits.accountLogin == login && limits.locked;
  }

// Follows the account as the Risk Guard does: a new broker day restarts the
// daily figures and lifts a daily lock, the peak follows the equity up, and
// an unlocked account locks when the max drawdown or the daily loss reaches
// its limit. True on a new breach, with its reason; `changed` when the
// limits moved and need storing again.
bool RiskNetCheck(RiskLimits &limits, const long login, const double equity, const long dayKey, string &reason,
                  bool &changed)
  {
   changed = false;
   if(!limits.valid || limits.accountLogin != login)
      return false;
   if(limits.brokerDayKey < dayKey)
     {
      limits.brokerDayKey = dayKey;
      limits.dayStartEquity = equity;
      if(!limits.permanentLock)
         limits.locked = false;
      changed = true;
     }
   if(equity > limits.peakEquity)
     {
      limits.peakEquity = equity;
      changed = true;
     }
   if(limits.locked)
      return false;
   double dailyUsed = MathMax(limits.dayStartEquity - equity, 0.0);
   double maxUsed = MathMax(limits.peakEquity - equity, 0.0);
   if(limits.maxLossLimit > 0 && maxUsed >= limits.maxLossLimit)
     {
      limits.locked = true;
      limits.permanentLock = true;
      reason = StringFormat("Max drawdown breached: $%.2f / $%.2f", maxUsed, limits.maxLossLimit);
     }
   else if(limits.dailyLossLimit > 0 && dailyUsed >= limits.dailyLossLimit)
     {
      limits.locked = true;
      reason = StringFormat("Daily loss limit breached: $%.2f / $%.2f", dailyUsed, limits.dailyLossLimit);
     }
   else
      return false;
   changed = true;
   return true;
  }
//+------------------------------------------------------------------+
