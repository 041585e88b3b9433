// The organisation's plan, subscription, checkout, billing portal and invoices.
export { goToServiceAddress } from './serviceAddress';
