export const status = "bridge";
console.log(status);
